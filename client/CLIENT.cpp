// CLIENT: opens the named pipe given on its command line, tells the server it
// is ready, and receives one file's name, size and contents, throwing the
// contents away and timing them.
//
//   client <pipe_name>
#include "dos.h"
#include "transfer.h"
#include "visible_name.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace dos;

int main(int argc, char* argv[])
{
    char PipeName[260];
    int Pipe;
    int rc;
    std::uint32_t ulNameLen;
    char FName[256];
    char Shown[VISIBLE_NAME_SIZE];  // a name as printed
    std::uint32_t ulFileSize;
    std::uint32_t ulBytesLeft;
    unsigned char WireField[WIRE_U32_LENGTH];
    unsigned char Buffer[TRANSFER_BLOCK_SIZE];
    double beg_time;
    double end_time;
    double Seconds;
    int Count;

    // Every read is counted: a pipe that ends early must not be reported as a
    // transfer that happened.
    auto EndedEarly = [](const char* What, unsigned long Expected, unsigned long Arrived) {
        printf("CLIENT ERROR: The pipe ended early: %s needed %lu bytes, %lu arrived.\n", What, Expected, Arrived);
        exit(-1);
    };

    printf("CLIENT: Client Process has now started!\n");

    if (argc != 2) {
        printf("CLIENT ERROR: Invalid number of arguements. Pipe Name must be\n");
        printf("              specified on the commnad line.\n");
        exit(-1);
    }
    if (strlen(argv[1]) >= sizeof(PipeName)) {
        printf("CLIENT ERROR: The pipe name is longer than %u characters.\n", (unsigned)(sizeof(PipeName) - 1));
        exit(-1);
    }
    strcpy(PipeName, argv[1]);

    printf("CLIENT: Wait for the Instance of the pipe %s \n", VisibleName(PipeName, sizeof(PipeName), Shown, sizeof(Shown)));
    Pipe = open(PipeName, O_RDWR | O_BINARY, S_IREAD | S_IWRITE);
    if (Pipe <= 0) {
        rc = _doserrno;
        printf("CLIENT: Error opening the Pipe in Client \n");
        printf("CLIENT: rc = %x \n", rc);
        exit(-1);
    }

    if (write(Pipe, READY_MESSAGE, READY_MESSAGE_LENGTH) != (int)READY_MESSAGE_LENGTH) {
        printf("CLIENT ERROR: The handshake could not be sent to the server, rc = %x \n", _doserrno);
        exit(-1);
    }
    printf("CLIENT: Sent handshake to the Server! \n");

    Count = read(Pipe, WireField, WIRE_U32_LENGTH);
    if (Count != (int)WIRE_U32_LENGTH) EndedEarly("the file name's length", WIRE_U32_LENGTH, Count < 0 ? 0 : Count);
    ulNameLen = DecodeWireU32(WireField);
    printf("CLIENT: Length of the File Name = %d \n", (int)(std::int16_t)ulNameLen);
    if (ulNameLen == 0 || ulNameLen > MAX_NAME_LENGTH) {
        printf("CLIENT ERROR: A file name length of %lu is not possible: it must be 1 to %lu.\n",
               (unsigned long)ulNameLen, (unsigned long)MAX_NAME_LENGTH);
        exit(-1);
    }

    Count = read(Pipe, FName, (unsigned)ulNameLen);
    if (Count != (int)ulNameLen) EndedEarly("the file name", ulNameLen, Count < 0 ? 0 : Count);
    // Bounded by the length, in case the name arrived without its zero byte.
    printf("CLIENT: File to transfer is %s \n", VisibleName(FName, ulNameLen, Shown, sizeof(Shown)));

    Count = read(Pipe, WireField, WIRE_U32_LENGTH);
    if (Count != (int)WIRE_U32_LENGTH) EndedEarly("the file size", WIRE_U32_LENGTH, Count < 0 ? 0 : Count);
    ulFileSize = DecodeWireU32(WireField);
    printf("CLIENT: Size of file to transfer in bytes is %lu \n", (unsigned long)ulFileSize);

    ulBytesLeft = ulFileSize;
    beg_time = (double)clock();
    // Full blocks, then one final block of exactly what is left.
    while (ulBytesLeft > 0) {
        unsigned Block = ulBytesLeft >= TRANSFER_BLOCK_SIZE ? TRANSFER_BLOCK_SIZE : (unsigned)ulBytesLeft;
        Count = read(Pipe, Buffer, Block);
        if (Count != (int)Block) {
            EndedEarly("the file's data", ulFileSize, ulFileSize - ulBytesLeft + (Count < 0 ? 0 : Count));
        }
        ulBytesLeft -= Block;
    }
    end_time = (double)clock();

    printf("CLIENT: Done! %lu Bytes were transferred by the pipe \n", (unsigned long)ulFileSize);
    Seconds = (end_time - beg_time) * 0.001;
    printf("CLIENT: Transfer took %2.4f seconds\n", Seconds);
    // Quicker than one step of the clock: the speed has no finite value.
    printf("CLIENT: Transfer speed was %10.4f bytes/second\n", Seconds > 0 ? (double)ulFileSize / Seconds : HUGE_VAL);
    exit(0);
}
