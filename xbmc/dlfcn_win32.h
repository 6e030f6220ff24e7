// POSIX loader calls over the Windows loader, so the helper binding is written once.
#pragma once

#define RTLD_LAZY 0x0001
#define RTLD_NOW 0x0002

void* dlopen(const char* path, int mode);
void* dlsym(void* library, const char* name);
int dlclose(void* library);
char* dlerror(void);
