// velmora-swap A B: exchanges two paths in one atomic rename and prints
// "swapped", or "failed" when the file system cannot do it. Run with
// administrator rights by the installer's privileged step.
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: velmora-swap A B\n", stderr);
        return 2;
    }
    bool ok = renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0;
    puts(ok ? "swapped" : "failed");
    return 0;
}
