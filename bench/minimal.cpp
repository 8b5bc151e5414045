// The smallest C++ program that waits like the two programs do: it links the standard C++
// library the same way and sleeps until it is killed. Its resident memory is the floor.
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string name = argc > 0 ? argv[0] : "";
    for (;;) {
        usleep(50000);
    }
    return static_cast<int>(name.size());
}
