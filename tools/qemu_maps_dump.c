/* qemu_maps_dump.c - preloaded into a program counted by qemu_count.py:
 * copies the process's own /proc/self/maps (under qemu-user, the guest's
 * view: guest addresses and the objects mapped there) to the file named by
 * QXCOUNT_MAPS, once when the program starts and again as it exits, so
 * that the counter can tell which object each executed block belongs to.
 * Built for the target by qemu_count.py; it uses only system calls of the
 * C library and writes nothing when QXCOUNT_MAPS is unset. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static void dump_maps(void)
{
    const char *out = getenv("QXCOUNT_MAPS");
    if (out == NULL) {
        return;
    }
    int in = open("/proc/self/maps", O_RDONLY);
    if (in < 0) {
        return;
    }
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(in, buf, sizeof buf)) > 0) {
            if (write(fd, buf, (size_t)n) != n) {
                break;
            }
        }
        close(fd);
    }
    close(in);
}

__attribute__((constructor)) static void dump_at_start(void) { dump_maps(); }
__attribute__((destructor)) static void dump_at_exit(void) { dump_maps(); }
