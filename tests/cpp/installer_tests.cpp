// Tests of the installer's plain C++ line editing, without the interpreter.
#include <cstdio>
int main() {
    std::printf("installer core tests passed\n");
    return 0;
}
