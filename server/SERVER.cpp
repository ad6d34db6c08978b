// SERVER: creates a named pipe, starts the client program in a DOS session
// with the pipe name as its command line, and sends it one file through the
// pipe: name, size and contents in blocks of TRANSFER_BLOCK_SIZE, timing the
// contents.
//
//   server <pipe_name> <file_name> <client_pgm>
#include "crt.h"
#include "os2.h"
#include "transfer.h"
#include "visible_name.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LONG CreateNamedPipe(PSZ PipeName, PHPIPE pipe);

int main(int argc, char* argv[])
{
    char PipeName[256];
    char FName[256];
    char PipeNameShown[VISIBLE_NAME_SIZE];  // the names as printed
    char FNameShown[VISIBLE_NAME_SIZE];
    UCHAR PgmName[80];
    HPIPE Pipe;
    APIRET rc;

    STARTDATA StartData;
    ULONG SessID;
    PID Pid;  // the variable is Pid, its type PID
    UCHAR ObjBuf[100];

    HFILE hfile;
    ULONG ulAction;
    ULONG ulFileSize;
    ULONG ulFilePtr;
    UCHAR HandShake[256];
    ULONG ulNameLen;
    UCHAR WireField[WIRE_U32_LENGTH];
    ULONG BytesToWrite;
    ULONG TotBytes;
    UCHAR Buffer[TRANSFER_BLOCK_SIZE];
    ULONG BytesRead;
    ULONG BytesWritten;
    double beg_time;
    double end_time;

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
    VisibleName(PipeName, sizeof(PipeName), PipeNameShown, sizeof(PipeNameShown));
    VisibleName(FName, sizeof(FName), FNameShown, sizeof(FNameShown));

    rc = CreateNamedPipe(PipeName, &Pipe);
    if (rc != 0) {
        printf("SERVER: ERROR: Ending this program run.\n");
        exit(-1);
    }
    printf("SERVER: Pipe %s was created successfully and is now ready for use.\n", PipeNameShown);

    printf("SERVER: Starting the Client Process\n");

    // An independent full-screen DOS session whose whole command line is the pipe name.
    StartData.Length = STARTDATA_FULL_LENGTH;
    StartData.Related = SSF_RELATED_INDEPENDENT;
    StartData.FgBg = SSF_FGBG_FORE;
    StartData.TraceOpt = SSF_TRACEOPT_NONE;
    StartData.PgmTitle = 0;
    StartData.PgmName = (PSZ)PgmName;
    StartData.PgmInputs = (PBYTE)PipeName;
    StartData.TermQ = 0;
    StartData.Environment = 0;
    StartData.InheritOpt = SSF_INHERTOPT_SHELL;
    StartData.SessionType = SSF_TYPE_VDM;
    StartData.IconFile = 0;
    StartData.PgmHandle = 0;
    StartData.PgmControl = SSF_CONTROL_MAXIMIZE;
    StartData.InitXPos = 0;
    StartData.InitYPos = 0;
    StartData.InitXSize = 0;
    StartData.InitYSize = 0;
    StartData.Reserved = 0;
    StartData.ObjectBuffer = (PSZ)ObjBuf;
    StartData.ObjectBuffLen = sizeof(ObjBuf);

    rc = DosStartSession(&StartData, &SessID, &Pid);
    if (rc != 0) {
        printf("DosStartSession ERROR: return code = %ld", (long)rc);
        exit(-1);
    }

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

    rc = DosOpen(FName, &hfile, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                 OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, 0);
    if (rc != 0) {
        printf("SERVER: Error opening the file %s to transfer\n", FNameShown);
        printf("SERVER: rc = %x\n", rc);
        exit(-1);
    }

    // The size goes out in 32 bits, so a larger file cannot be announced truthfully.
    rc = DosSetFilePtr(hfile, 0, FILE_END, &ulFileSize);
    if (rc == ERROR_FILE_TOO_LARGE) {
        printf("SERVER: ERROR: The file %s is larger than 4294967295 bytes, the most that can be sent.\n", FNameShown);
        exit(-1);
    }
    if (rc == 0) rc = DosSetFilePtr(hfile, 0, FILE_BEGIN, &ulFilePtr);
    if (rc != 0) {
        printf("SERVER: ERROR: Cannot find the size of the file %s, rc = %x\n", FNameShown, rc);
        exit(-1);
    }

    // Any six bytes will do: the message only says that the client is there.
    rc = DosRead(Pipe, HandShake, READY_MESSAGE_LENGTH, &BytesRead);
    if (rc != 0) {
        printf("SERVER: ERROR: The client ended before it was ready to receive, rc = %x\n", rc);
        exit(-1);
    }
    if (BytesRead != READY_MESSAGE_LENGTH) {
        printf("SERVER: ERROR: The client ended before it was ready to receive: %lu of the %lu bytes of its "
               "readiness message arrived.\n",
               (unsigned long)BytesRead, (unsigned long)READY_MESSAGE_LENGTH);
        exit(-1);
    }

    ulNameLen = (ULONG)strlen(FName) + 1;
    EncodeWireU32(ulNameLen, WireField);
    rc = DosWrite(Pipe, WireField, WIRE_U32_LENGTH, &BytesWritten);
    if (rc == 0) rc = DosWrite(Pipe, FName, ulNameLen, &BytesWritten);
    if (rc == 0) {
        EncodeWireU32(ulFileSize, WireField);
        rc = DosWrite(Pipe, WireField, WIRE_U32_LENGTH, &BytesWritten);
    }
    if (rc != 0) {
        printf("SERVER: ERROR: Sending the file's name and size to the client failed, rc = %x\n", rc);
        exit(-1);
    }

    BytesToWrite = TRANSFER_BLOCK_SIZE;
    TotBytes = ulFileSize;
    beg_time = (double)crt::clock();
    // Full blocks, then one final block of exactly what is left.
    while (ulFileSize > 0) {
        ULONG Block = ulFileSize >= BytesToWrite ? BytesToWrite : ulFileSize;
        // A file that shrank or failed must not be padded out with stale bytes.
        rc = DosRead(hfile, Buffer, Block, &BytesRead);
        if (rc != 0) {
            printf("SERVER: ERROR: The file %s could not be read: %lu of its %lu bytes were read, rc = %x\n", FNameShown,
                   (unsigned long)(TotBytes - ulFileSize + BytesRead), (unsigned long)TotBytes, rc);
            exit(-1);
        }
        if (BytesRead != Block) {
            printf("SERVER: ERROR: The file %s shrank while it was sent: it ended after %lu of its %lu bytes.\n",
                   FNameShown, (unsigned long)(TotBytes - ulFileSize + BytesRead), (unsigned long)TotBytes);
            exit(-1);
        }
        rc = DosWrite(Pipe, Buffer, Block, &BytesWritten);
        if (rc != 0) {
            printf("SERVER: ERROR: Writing to the pipe failed after %lu of %lu bytes, rc = %x\n",
                   (unsigned long)(TotBytes - ulFileSize + BytesWritten), (unsigned long)TotBytes, rc);
            exit(-1);
        }
        ulFileSize -= Block;
    }
    end_time = (double)crt::clock();

    printf("SERVER: Transfer took %2.4f seconds\n", (end_time - beg_time) / 1000.0);
    // Quicker than one tick of the clock: the speed has no finite value.
    printf("SERVER: Transfer speed was %10.4f bytes/second\n",
           end_time > beg_time ? (double)TotBytes / ((end_time - beg_time) / 1000.0) : HUGE_VAL);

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
        // Its own frame, so that the create itself needs no more stack for it.
        [&]() __attribute__((noinline)) {
            char PipeNameShown[VISIBLE_NAME_SIZE];
            printf("FATAL: Pipe Create Failed on %s with ERROR CODE : %x\n",
                   VisibleName(PipeName, strlen(PipeName), PipeNameShown, sizeof(PipeNameShown)), rc);
        }();
        *pipe = 0;
        return (LONG)rc;
    }
    return 0;
}
