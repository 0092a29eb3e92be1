/* A host written in plain C that knows nothing of Qt: it checks libzarno2.so's exports and
 * records, answers the host window's questions, and runs Init, 200 Render calls and Quit on the
 * offscreen platform, twice (a player may start a visualisation again). Exit status 0 when every
 * check held; each failed check is printed. */
#include <dlfcn.h>
#include <elf.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "plugin_api/winamp_vis.h"

static int failures = 0;

#define CHECK(condition)                                                        \
  do {                                                                          \
    if (!(condition)) {                                                         \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                               \
    }                                                                           \
  } while (0)

/* --- The dynamic symbol table, read straight from the ELF file. */

/* The library must be an ELF file of the host's own class and machine. */
#if defined(__x86_64__) && defined(__LP64__)
#define ELF_CLASS ELFCLASS64
#define ELF_MACHINE EM_X86_64
typedef Elf64_Ehdr ElfHeader;
typedef Elf64_Shdr ElfSection;
typedef Elf64_Sym ElfSymbol;
#define ELF_SYMBOL_BINDING ELF64_ST_BIND
#elif defined(__i386__)
#define ELF_CLASS ELFCLASS32
#define ELF_MACHINE EM_386
typedef Elf32_Ehdr ElfHeader;
typedef Elf32_Shdr ElfSection;
typedef Elf32_Sym ElfSymbol;
#define ELF_SYMBOL_BINDING ELF32_ST_BIND
#else
#error "plain_c_host reads i386 and x86-64 libraries"
#endif

/* Counts the symbols the library defines for others (global or weak, not undefined) and
 * whether winampVisGetHeader is among them; prints the others. */
static int exportedSymbols(const char *path, int *hasHeaderExport) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return -1;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  unsigned char *bytes = malloc((size_t)size);
  if (bytes == NULL || fread(bytes, 1, (size_t)size, file) != (size_t)size) {
    fclose(file);
    free(bytes);
    return -1;
  }
  fclose(file);
  int count = -1;
  const ElfHeader *header = (const ElfHeader *)bytes;
  if ((size_t)size < sizeof *header || memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != ELF_CLASS || header->e_machine != ELF_MACHINE ||
      header->e_shoff + (size_t)header->e_shnum * sizeof(ElfSection) > (size_t)size) {
    free(bytes);
    return -1;
  }
  const ElfSection *sections = (const ElfSection *)(bytes + header->e_shoff);
  *hasHeaderExport = 0;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const ElfSection *strings = &sections[sections[i].sh_link];
    const ElfSymbol *symbols = (const ElfSymbol *)(bytes + sections[i].sh_offset);
    const size_t n = sections[i].sh_size / sizeof(ElfSymbol);
    count = 0;
    for (size_t k = 1; k < n; ++k) {
      const int binding = ELF_SYMBOL_BINDING(symbols[k].st_info);
      if (symbols[k].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      const char *name = (const char *)(bytes + strings->sh_offset + symbols[k].st_name);
      ++count;
      if (strcmp(name, "winampVisGetHeader") == 0) {
        *hasHeaderExport = 1;
      } else {
        fprintf(stderr, "also exported: %s\n", name);
      }
    }
  }
  free(bytes);
  return count;
}

/* --- The host window. */

typedef struct {
  ZarnoHostWindow base;
  int versionQuestions;
  int positionQuestions;
  int fileQuestions;
  int quitNotices;
  int unknown;
  uintptr_t exitCode;
} TestHost;

static const char kSongFile[] = "/nonexistent/zarno-plain-host/song.ogg";
static const char kSongTitle[] = "Plain Host Song";

static intptr_t hostSendMessage(ZarnoHostWindow *self, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  TestHost *host = (TestHost *)self;
  if (message == ZARNO_WM_QUIT) {
    ++host->quitNotices;
    host->exitCode = wParam;
    return 0;
  }
  if (message != ZARNO_WM_USER) {
    ++host->unknown;
    return 0;
  }
  switch (lParam) {
    case ZARNO_IPC_GETVERSION:
      ++host->versionQuestions;
      return 0x2010; /* new enough for playlist questions */
    case ZARNO_IPC_GETLISTPOS:
      ++host->positionQuestions;
      return 0;
    case ZARNO_IPC_GETPLAYLISTFILE:
      ++host->fileQuestions;
      return wParam == 0 ? (intptr_t)kSongFile : 0;
    case ZARNO_IPC_GETPLAYLISTTITLE:
      return wParam == 0 ? (intptr_t)kSongTitle : 0;
    default:
      ++host->unknown;
      return 0;
  }
}

static void sleepMilliseconds(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void runOnce(void *library, winampVisModule *module, int round) {
  TestHost host = {{hostSendMessage}, 0, 0, 0, 0, 0, 99};
  module->hwndParent = &host.base;
  module->hDllInstance = library;
  module->sRate = 44100;
  module->nCh = 2;
  CHECK(module->Init(module) == 0);
  CHECK(host.versionQuestions == 1);
  for (int frame = 0; frame < 200; ++frame) {
    for (int i = 0; i < ZARNO_VIS_SAMPLES; ++i) {
      const double phase = (i + frame * 7) * 0.05;
      module->waveformData[0][i] = (unsigned char)(128 + 100 * sin(phase));
      module->waveformData[1][i] = (unsigned char)(128 + 100 * cos(phase));
      module->spectrumData[0][i] = module->spectrumData[1][i] = (unsigned char)(i < 64 ? 255 - 4 * i : 0);
    }
    const int result = module->Render(module);
    if (result != 0) {
      fprintf(stderr, "round %d: Render %d returned %d\n", round, frame, result);
      ++failures;
    }
    /* 200 frames over more than a second: the 500 ms song check asks its questions. */
    sleepMilliseconds(6);
  }
  CHECK(host.positionQuestions >= 1);
  CHECK(host.fileQuestions >= 1);
  CHECK(host.unknown == 0);
  CHECK(host.quitNotices == 0);
  module->Quit(module);
  /* Quit destroys the window, and the window's end is the quit notice. */
  CHECK(host.quitNotices == 1);
  CHECK(host.exitCode == 0);
}

int main(void) {
  const char *path = ZARNO_PLUGIN_PATH;
  int hasHeaderExport = 0;
  const int exported = exportedSymbols(path, &hasHeaderExport);
  CHECK(exported == 1);
  CHECK(hasHeaderExport);

  /* This host has no display of its own: the plug-in's Qt runs offscreen. */
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  winampVisGetHeaderType getHeader = (winampVisGetHeaderType)dlsym(library, "winampVisGetHeader");
  CHECK(getHeader != NULL);
  if (getHeader == NULL) return 1;
  winampVisHeader *header = getHeader();
  CHECK(header == getHeader());
  CHECK(header->version == 0x101);
  CHECK(strcmp(header->description, "Zarno for WinAmp v3.0") == 0);
  CHECK(header->getModule(1) == NULL);
  CHECK(header->getModule(-1) == NULL);
  winampVisModule *module = header->getModule(0);
  CHECK(module != NULL && module == header->getModule(0));
  if (module == NULL) return 1;
  CHECK(strcmp(module->description, "Zarno") == 0);
  CHECK(module->hwndParent == NULL && module->hDllInstance == NULL);
  CHECK(module->sRate == 0 && module->nCh == 0);
  CHECK(module->latencyMs == 50 && module->delayMs == 0);
  CHECK(module->spectrumNch == 2 && module->waveformNch == 2);
  CHECK(module->Config != NULL && module->Init != NULL && module->Render != NULL && module->Quit != NULL);
  CHECK(module->userData == NULL);

  runOnce(library, module, 1);
  runOnce(library, module, 2);
  CHECK(dlclose(library) == 0);
  if (failures == 0) printf("plain C host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
