/* A library that leaves "trap-loaded" in the working directory when a
   process loads it: placed there under the names of the command's and the
   library's dependencies, it shows whether the loader searches there. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void)
{
    int fd = open("trap-loaded", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close(fd);
}
