// The C library functions that the stub's code calls, here so that the stub
// imports no C runtime DLL. Plain loops: the stub calls them on short texts
// and headers. This file is compiled with -fno-builtin and without loop
// pattern distribution, so that the compiler turns none of these loops back
// into a call to the function it implements.
#include <stddef.h>

extern "C" {

void* memchr(const void* s, int c, size_t n) {
    const unsigned char* p = (const unsigned char*)s;
    for (; n != 0; p++, n--)
        if (*p == (unsigned char)c) return (void*)p;
    return nullptr;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* q = (const unsigned char*)b;
    for (; n != 0; p++, q++, n--)
        if (*p != *q) return *p - *q;
    return 0;
}

size_t strlen(const char* s) {
    const char* p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

char* strrchr(const char* s, int c) {
    const char* last = nullptr;
    do
        if (*s == (char)c) last = s;
    while (*s++);
    return (char*)last;
}

} // extern "C"
