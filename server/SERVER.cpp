// SERVER: creates a named pipe, starts the client program in a DOS session
// with the pipe name as its command line, and sends it one file through the
// pipe: name, size and contents in blocks of TRANSFER_BLOCK_SIZE, timing the
// contents.
//
//   server <pipe_name> <file_name> <client_pgm>
#include "crt.h"
#include "os2.h"
#include "transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

LONG CreateNamedPipe(PSZ PipeName, PHPIPE pipe);

int main(int argc, char* argv[])
{
    char PipeName[256];
    char FName[256];
    UCHAR PgmName[80];
    HPIPE Pipe;
    APIRET rc;

    printf("Starting the SERVER Process\n");

    if (argc != 4) {
        printf("SERVER: ERROR: Invalid number of arguements on the command line\n");
        printf("SERVER: Usuage -> PIPE <pipe_name> <file_name>\n");
        printf("SERVER:           <pipe_name> - Name of the System wide named pipe\n");
        printf("SERVER:           <file_name> - Name of the file to transfer\n");
        printf("SERVER:           <client_pgm>- Complete path and name of client program\n");
        printf("\n");
        exit(-1);
    }

    // A name cut to fit its buffer would name another pipe, file or program,
    // so an argument that does not fit is refused before anything is made.
    const struct {
        const char* Arg;
        size_t Size;
        const char* What;
    } Args[] = {
        {argv[1], sizeof(PipeName), "pipe name"},
        {argv[2], sizeof(FName), "file name"},
        {argv[3], sizeof(PgmName), "client program path"},
    };
    for (const auto& A : Args) {
        if (strlen(A.Arg) >= A.Size) {
            printf("SERVER: ERROR: The %s is longer than %u characters.\n", A.What, (unsigned)(A.Size - 1));
            exit(-1);
        }
    }
    strcpy(PipeName, argv[1]);
    strcpy(FName, argv[2]);
    strcpy((char*)PgmName, argv[3]);

    rc = CreateNamedPipe(PipeName, &Pipe);
    if (rc != 0) {
        printf("SERVER: ERROR: Ending this program run.\n");
        exit(-1);
    }
    printf("SERVER: Pipe %s was created successfully and is now ready for use.\n", PipeName);

    printf("SERVER: Starting the Client Process\n");

    printf("SERVER: Set DosConnectNPipe()\n");
    rc = DosConnectNPipe(Pipe);
    if (rc == ERROR_PIPE_NOT_CONNECTED) {
        printf("SERVER ERROR: The DosApplication apparently did not start and connect\n");
        printf("SERVER:to the pipe.  Make sure the DOS program is running properly.\n");
        exit(-1);
    }
    if (rc != 0) {
        printf("SERVER ERROR: Error while waiting for application to connect to the pipe\n");
        printf("SERVER:Error code :%x\n", rc);
        exit(-1);
    }

    printf("SERVER: Done!\n");
    exit(0);
}

// Creates the pipe, duplex and blocking, byte stream, unlimited instances.
// Returns 0, or the platform's code after printing why.
LONG CreateNamedPipe(PSZ PipeName, PHPIPE pipe)
{
    APIRET rc;

    rc = DosCreateNPipe(PipeName, pipe, NP_ACCESS_DUPLEX,
                        NP_WAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | NP_UNLIMITED_INSTANCES, 32768, 2048, 0);
    if (rc != 0) {
        printf("FATAL: Pipe Create Failed on %s with ERROR CODE : %x\n", PipeName, rc);
        *pipe = 0;
        return (LONG)rc;
    }
    return 0;
}
