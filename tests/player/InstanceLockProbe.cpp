// A copy of the program's first step: once its standard input gives the word, it takes the
// single-instance lock as the entry does and says "first" or "second"; it keeps what it got until
// its standard input ends.
#include "platform/system/InstanceLock.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) != 1)
        return 2;
    std::fputs(AcquireInstanceLock("dEqbsmkf") ? "first\n" : "second\n", stdout);
    std::fflush(stdout);
    while (read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}
