// A provider tool that answers at once: echoes the 27-byte marker line it receives.
#include <unistd.h>

int main() {
    char buffer[27];
    ssize_t total = 0;
    while (total < 27) {
        const ssize_t n = ::read(0, buffer + total, sizeof buffer - static_cast<size_t>(total));
        if (n <= 0)
            return 1;
        total += n;
    }
    return ::write(1, buffer, sizeof buffer) == 27 ? 0 : 1;
}
