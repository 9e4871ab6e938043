/* export_probe LIBRARY: a plain C program that reaches the library only through dlopen and dlsym.
   It resolves every exported name, then builds a JSON document through the exports and prints its
   text (UTF-8) on the first line, and on the second the cipher round trip and the application-data
   folder. Exit status 1 when a name is missing. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>

/* The included list supplies the names as array elements, and main looks each of them up before it
   calls anything. After that the probe works only with opaque handles and function pointers: a
   document handle yields nodes, and setters fill the nodes. Text comes back as UTF-16 and goes
   through print_utf16. A wrong argument count ends with status 2, apart from the status 1 of a
   failed load or a missing name. */
static const char* kNames[] = {
#include "ExportNameList.inc"
};

/* Accepts a null pointer and then prints nothing. Otherwise it stops at the terminating zero. */
static void print_utf16(const char16_t* text) {
  for (; text && *text; ++text) {
    uint32_t c = *text;
    /* Reading text[1] stays within the string, since the current unit is not zero and the next is
       at worst the terminator. A surrogate without its partner falls through to the three-byte
       form. */
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      /* For 𠮷 the units are D842 and DFB7: 0x10000 + (0x42 << 10) + 0x3B7 gives 0x20BB7. */
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      putchar((int)c);
    } else if (c < 0x800) {
      putchar(0xC0 | (c >> 6)); putchar(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      /* 张 is 0x5F20 and becomes the bytes E5 BC A0. */
      putchar(0xE0 | (c >> 12)); putchar(0x80 | ((c >> 6) & 0x3F)); putchar(0x80 | (c & 0x3F));
    } else {
      putchar(0xF0 | (c >> 18)); putchar(0x80 | ((c >> 12) & 0x3F)); putchar(0x80 | ((c >> 6) & 0x3F));
      putchar(0x80 | (c & 0x3F));
    }
  }
}

/* dlsym returns an untyped pointer, so the compiler cannot compare these types with the library.
   They must be changed together with the exported signatures. */
typedef void* (*OpenFn)(void);
typedef void (*CloseFn)(void*);
typedef void* (*NodeFn)(void*, const char16_t*);
typedef void* (*AddFn)(void*);
typedef void (*SetStringFn)(void*, const char16_t*);
typedef void (*SetIntFn)(void*, int32_t);
typedef void (*SetInt64Fn)(void*, int64_t);
typedef void (*SetDoubleFn)(void*, double);
typedef void (*SetBoolFn)(void*, bool);
typedef const char16_t* (*TextFn)(void*);
typedef const char16_t* (*CipherFn)(const char16_t*, const char16_t*);
typedef const char16_t* (*FolderFn)(void);

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  /* RTLD_NOW resolves the library's own undefined functions at once, so a missing dependency shows
     here and not at some later call. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  /* The loop goes on after a miss, so one run reports every missing name. */
  int missing = 0;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    if (!dlsym(lib, kNames[i])) {
      fprintf(stderr, "missing %s\n", kNames[i]);
      missing = 1;
    }
  if (missing) return 1;
  /* These lookups are not tested again. They rely on the list above containing each name used
     here. */
  OpenFn open = (OpenFn)dlsym(lib, "IJson_Open");
  CloseFn close = (CloseFn)dlsym(lib, "IJson_Close");
  NodeFn set = (NodeFn)dlsym(lib, "IJSON_Set");
  AddFn add = (AddFn)dlsym(lib, "IJson_AddItem");
  SetStringFn setString = (SetStringFn)dlsym(lib, "IJSON_SetString");
  SetIntFn setInt = (SetIntFn)dlsym(lib, "IJSON_SetInt");
  SetInt64Fn setInt64 = (SetInt64Fn)dlsym(lib, "IJSON_SetInt64");
  SetDoubleFn setDouble = (SetDoubleFn)dlsym(lib, "IJSON_SetDouble");
  SetBoolFn setBool = (SetBoolFn)dlsym(lib, "IJSON_SetBool");
  SetDoubleFn setDate = (SetDoubleFn)dlsym(lib, "IJSON_SetDateTime");
  TextFn toString = (TextFn)dlsym(lib, "IJSON_ToString");
  CipherFn encrypt = (CipherFn)dlsym(lib, "ICipherKey_StringEncrypt");
  CipherFn decrypt = (CipherFn)dlsym(lib, "ICipherKey_StringDecrypt");
  FolderFn appdata = (FolderFn)dlsym(lib, "IGetLocalAppdataPath");

  void* doc = open();
  setString(set(doc, u"name"), u"张三 \"quoted\" \\ 𠮷");
  setInt(set(doc, u"count"), -42);
  /* This is 2^53 + 1, which a double cannot hold, so a detour through double would change the
     printed digits. */
  setInt64(set(doc, u"big"), INT64_C(9007199254740993));
  setDouble(set(doc, u"ratio"), 0.25);
  setBool(set(doc, u"ok"), true);
  setDate(set(doc, u"when"), 45000.5);
  set(doc, u"nothing");
  void* list = set(doc, u"list");
  setInt(add(list), 1);
  setString(add(list), u"two");
  /* The third entry is added without a value, like the member "nothing" above. */
  add(list);
  print_utf16(toString(doc));
  putchar('\n');
  close(doc);

  const char16_t* cipher = encrypt(u"KEY", u"病人 Wang");
  /* Decrypt gets the caller's own copy, so the round trip does not depend on how long the library
     keeps its result. At most 511 units fit beside the terminator. */
  char16_t copy[512];
  size_t n = 0;
  for (; cipher[n] && n < 511; ++n) copy[n] = cipher[n];
  copy[n] = 0;
  print_utf16(copy);
  putchar(' ');
  print_utf16(decrypt(u"KEY", copy));
  putchar(' ');
  print_utf16(appdata());
  putchar('\n');
  return 0;
}
