/* The few settings the interpreter's headers need on 64-bit Windows, for the
   cross-build check only (tools/windows_check.sh): LLP64 sizes (long is 32
   bits), the API imported from python3.dll, the limited API of 3.12. The
   modules' real build uses the interpreter's own configuration. */
#ifndef TREKLINE_WINDOWS_PYCONFIG_H
#define TREKLINE_WINDOWS_PYCONFIG_H

#if !defined(_WIN64)
#error "this configuration is for 64-bit Windows"
#endif

#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD

/* Functions and data come from python3.dll; PyInit_* is exported. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030C0000
#endif

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_LONG_DOUBLE 8 /* as the interpreter's compiler has it */
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_MAX_ALIGN_T 8

#define HAVE_STDDEF_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_LARGEFILE_SUPPORT
#define DONT_HAVE_SIG_ALARM
#define DONT_HAVE_SIG_PAUSE

typedef long long Py_ssize_t;  /* __int64 */
#define HAVE_PY_SSIZE_T 1
#define PY_SSIZE_T_MAX 9223372036854775807LL

#endif
