/* The visualisation plug-in interface between a host and libzarno2.so, in plain C so that any
 * host can include it. The records keep the field order of the Winamp visualisation interface
 * and are laid out by the platform's C rules: any C host compiled for the same architecture
 * agrees with the library on every offset. The offsets of both targets are pinned below, so
 * that a change to a field's type cannot pass unnoticed.
 *
 * A host dlopens libzarno2.so, calls winampVisGetHeader, takes the module record from the
 * header's getModule(0), fills hwndParent, hDllInstance, sRate and nCh, and calls Init, then
 * Render once per frame, then Quit, each with the module record. Before every Render it may write
 * its sound into spectrumData and waveformData (waveform bytes are signed samples plus 128). */
#ifndef ZARNO_PLUGIN_API_WINAMP_VIS_H
#define ZARNO_PLUGIN_API_WINAMP_VIS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's main window. The plug-in asks it questions and sends it commands through
 * sendMessage; a null hwndParent means there is no host window. */
typedef struct ZarnoHostWindow ZarnoHostWindow;
struct ZarnoHostWindow {
  intptr_t (*sendMessage)(ZarnoHostWindow *self, uint32_t message, uintptr_t wParam, intptr_t lParam);
};

/* Messages the plug-in sends. */
#define ZARNO_WM_QUIT 0x12u     /* its main window was destroyed; wParam is the exit code */
#define ZARNO_WM_COMMAND 0x111u /* a transport or volume command; wParam is its id, lParam 0 */
#define ZARNO_WM_USER 0x400u    /* a question; lParam selects it */

/* lParam of the WM_USER questions. Text answers are the address of a zero-terminated text that
 * stays valid until the next question, or 0 for none. */
#define ZARNO_IPC_GETVERSION 0      /* the host's version; wParam 0 */
#define ZARNO_IPC_GETLISTPOS 125    /* zero-based index of the current playlist entry */
#define ZARNO_IPC_GETPLAYLISTFILE 211  /* wParam = index: the entry's file path */
#define ZARNO_IPC_GETPLAYLISTTITLE 212 /* wParam = index: the entry's display title */

/* The plug-in asks the position and file questions only of a host whose version is above
 * ZARNO_PLAYLIST_FILE_VERSION, the title question above ZARNO_PLAYLIST_TITLE_VERSION. */
#define ZARNO_PLAYLIST_FILE_VERSION 0x2005
#define ZARNO_PLAYLIST_TITLE_VERSION 0x2004

/* wParam of WM_COMMAND. */
#define ZARNO_COMMAND_PREVIOUS_TRACK 40044
#define ZARNO_COMMAND_PAUSE 40046
#define ZARNO_COMMAND_NEXT_TRACK 40048
#define ZARNO_COMMAND_VOLUME_UP 40058
#define ZARNO_COMMAND_VOLUME_DOWN 40059

#define ZARNO_VIS_SAMPLES 576

typedef struct winampVisModule winampVisModule;
struct winampVisModule {
  char *description;
  ZarnoHostWindow *hwndParent; /* set by the host */
  void *hDllInstance;          /* set by the host: its dlopen handle of the library */
  int sRate;                   /* set by the host; not read by the plug-in */
  int nCh;                     /* set by the host: 2 when the second waveform channel is valid */
  int latencyMs;
  int delayMs;
  int spectrumNch;
  int waveformNch;
  unsigned char spectrumData[2][ZARNO_VIS_SAMPLES];
  unsigned char waveformData[2][ZARNO_VIS_SAMPLES];
  void (*Config)(struct winampVisModule *this_mod);
  int (*Init)(struct winampVisModule *this_mod);   /* 0 on success */
  int (*Render)(struct winampVisModule *this_mod); /* always 0 */
  void (*Quit)(struct winampVisModule *this_mod);
  void *userData;
};

typedef struct winampVisHeader winampVisHeader;
struct winampVisHeader {
  int version; /* 0x101 */
  char *description;
  winampVisModule *(*getModule)(int index); /* the module for 0, null for every other index */
};

#define ZARNO_VIS_HEADER_VERSION 0x101

/* The one symbol the library exports. */
typedef winampVisHeader *(*winampVisGetHeaderType)(void);
winampVisHeader *winampVisGetHeader(void);

#ifdef __cplusplus
#define ZARNO_VIS_ASSERT static_assert
#else
#define ZARNO_VIS_ASSERT _Static_assert
#endif
#if defined(__i386__)
/* i386: every pointer and int is 4 bytes, so nothing is padded. */
ZARNO_VIS_ASSERT(sizeof(void *) == 4 && sizeof(int) == 4, "i386 has 4-byte pointers and ints");
ZARNO_VIS_ASSERT(offsetof(winampVisHeader, version) == 0, "header layout");
ZARNO_VIS_ASSERT(offsetof(winampVisHeader, description) == 4, "header layout");
ZARNO_VIS_ASSERT(offsetof(winampVisHeader, getModule) == 8, "header layout");
ZARNO_VIS_ASSERT(sizeof(winampVisHeader) == 12, "header layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, description) == 0, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, hwndParent) == 4, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, hDllInstance) == 8, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, sRate) == 12, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, nCh) == 16, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, latencyMs) == 20, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, delayMs) == 24, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, spectrumNch) == 28, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, waveformNch) == 32, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, spectrumData) == 36, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, waveformData) == 1188, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Config) == 2340, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Init) == 2344, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Render) == 2348, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Quit) == 2352, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, userData) == 2356, "module layout");
ZARNO_VIS_ASSERT(sizeof(winampVisModule) == 2360, "module layout");
#elif defined(__x86_64__) && defined(__LP64__)
/* x86-64: 8-byte pointers, 4-byte ints. The header's description is aligned to 8 behind the
 * version; in the module, the two sound arrays end on a multiple of 8, so the entry points
 * follow them without a gap. */
ZARNO_VIS_ASSERT(sizeof(void *) == 8 && sizeof(int) == 4, "x86-64 has 8-byte pointers and 4-byte ints");
ZARNO_VIS_ASSERT(offsetof(winampVisHeader, version) == 0, "header layout");
ZARNO_VIS_ASSERT(offsetof(winampVisHeader, description) == 8, "header layout");
ZARNO_VIS_ASSERT(offsetof(winampVisHeader, getModule) == 16, "header layout");
ZARNO_VIS_ASSERT(sizeof(winampVisHeader) == 24, "header layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, description) == 0, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, hwndParent) == 8, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, hDllInstance) == 16, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, sRate) == 24, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, nCh) == 28, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, latencyMs) == 32, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, delayMs) == 36, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, spectrumNch) == 40, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, waveformNch) == 44, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, spectrumData) == 48, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, waveformData) == 1200, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Config) == 2352, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Init) == 2360, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Render) == 2368, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, Quit) == 2376, "module layout");
ZARNO_VIS_ASSERT(offsetof(winampVisModule, userData) == 2384, "module layout");
ZARNO_VIS_ASSERT(sizeof(winampVisModule) == 2392, "module layout");
#endif
ZARNO_VIS_ASSERT(offsetof(ZarnoHostWindow, sendMessage) == 0, "host window layout");
#undef ZARNO_VIS_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* ZARNO_PLUGIN_API_WINAMP_VIS_H */
