// Debian ships the stack as a static archive built for executables: its code reaches a few data
// objects of libc, libstdc++ and absl directly, as an executable may, which a module cannot link.
// The module defines those objects itself, hidden, and fills each with the shared library's
// contents when it is loaded, before any of the stack's own initialisers run. Only constant
// objects are copied (stream pointers, address constants, vtables, a lookup table), so the copies
// never drift from the originals.
//
// No header here may declare these names: they are defined under their link names only.

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstring>

#define PLIMO_LINKED(type, name, link) __attribute__((visibility("hidden"))) type name asm(link)

extern "C" {
PLIMO_LINKED(void*, gStderr, "stderr") = nullptr;
PLIMO_LINKED(void*, gStdout, "stdout") = nullptr;
PLIMO_LINKED(unsigned char, gIn6Any[16], "in6addr_any") = {};
PLIMO_LINKED(unsigned char, gIn6Loopback[16], "in6addr_loopback") = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
PLIMO_LINKED(unsigned char, gNothrow[1], "_ZSt7nothrow") = {};
PLIMO_LINKED(unsigned char, gAsciiBits[256], "_ZN4absl7debian314ascii_internal13kPropertyBitsE") = {};
// std::ostringstream's VTT and the vtables its inline constructor stores.
alignas(8) PLIMO_LINKED(unsigned char, gOstreamVtt[0x20], "_ZTTNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE") = {};
alignas(8) PLIMO_LINKED(unsigned char, gStringbufVtable[0x80], "_ZTVNSt7__cxx1115basic_stringbufIcSt11char_traitsIcESaIcEEE") = {};
alignas(8) PLIMO_LINKED(unsigned char, gOstreamVtable[0x50], "_ZTVNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE") = {};
alignas(8) PLIMO_LINKED(unsigned char, gStreambufVtable[0x80], "_ZTVSt15basic_streambufIcSt11char_traitsIcEE") = {};
alignas(8) PLIMO_LINKED(unsigned char, gIosVtable[0x20], "_ZTVSt9basic_iosIcSt11char_traitsIcEE") = {};
}

// Set when an object could not be copied; the module then refuses to make an engine.
__attribute__((visibility("hidden"))) bool plimoStackDataMissing = false;

namespace {

// Copies the shared library's object of that link name. The sizes above are those of Debian 12;
// an object of another size (another library build) is left alone and marks the module unusable.
void copyFrom(void* to, std::size_t size, const char* link) {
  void* from = dlsym(RTLD_DEFAULT, link);
  if (from == nullptr) {
    // absl's table lives in a library the module links but nothing else may have loaded first.
    void* absl = dlopen("libabsl_strings.so.20220623", RTLD_LAZY | RTLD_NOLOAD);
    if (absl != nullptr) from = dlsym(absl, link);
  }
  Dl_info info{};
  ElfW(Sym)* symbol = nullptr;
  if (from == nullptr || dladdr1(from, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) == 0 ||
      symbol == nullptr || symbol->st_size != size) {
    plimoStackDataMissing = true;
    return;
  }
  std::memcpy(to, from, size);
}

__attribute__((constructor(101))) void linkStackData() {
  copyFrom(&gStderr, sizeof gStderr, "stderr");
  copyFrom(&gStdout, sizeof gStdout, "stdout");
  copyFrom(gAsciiBits, sizeof gAsciiBits, "_ZN4absl7debian314ascii_internal13kPropertyBitsE");
  copyFrom(gOstreamVtt, sizeof gOstreamVtt, "_ZTTNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE");
  copyFrom(gStringbufVtable, sizeof gStringbufVtable, "_ZTVNSt7__cxx1115basic_stringbufIcSt11char_traitsIcESaIcEEE");
  copyFrom(gOstreamVtable, sizeof gOstreamVtable, "_ZTVNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE");
  copyFrom(gStreambufVtable, sizeof gStreambufVtable, "_ZTVSt15basic_streambufIcSt11char_traitsIcEE");
  copyFrom(gIosVtable, sizeof gIosVtable, "_ZTVSt9basic_iosIcSt11char_traitsIcEE");
}

}  // namespace
