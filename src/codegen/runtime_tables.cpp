/*
 * Gives the 32-bit address that IA-32 code embeds for a table named by a template item. Where that
 * code runs, it is the address of the live table's first element. Otherwise it is worked out from
 * the table's number alone, so no lookup table is built for it.
 */
#include "codegen/runtime_tables.h"

#include <cassert>

#include "language/lookup_tables.h"
#include "signals/sound_arrays.h"

namespace zarno::codegen {

static_assert(kIa32CodeRuns == (sizeof(void*) == sizeof(uint32_t)), "running IA-32 code embeds 32-bit addresses");

namespace {

// The narrowing loses nothing in code that runs, since the assertion above ties running code to
// 32-bit pointers.
uint32_t addressOf(const void* data) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

uint32_t notionalAddress(RuntimeTable table) {
  // The two channels alternate byte by byte, so the right one starts inside the waveform array.
  if (table == RuntimeTable::WaveformArrayRight) return notionalAddress(RuntimeTable::WaveformArray) + 1;
  // A table with id 3 gets 0x0E000000 + 3 * 0x400 = 0x0E000C00.
  return kReferenceTableBase + kReferenceTableSpacing * tableId(table);
}

}  // namespace

uint32_t runtimeTableAddress(RuntimeTable table) {
  if (!kIa32CodeRuns) {
    // Without this check an unknown id would give a plausible address past the last table.
    if (tableId(table) >= static_cast<uint32_t>(kRuntimeTableCount)) return 0;
    return notionalAddress(table);
  }
  const language::LookupTables& tables = language::lookupTables();
  signals::SoundArrays& sound = signals::soundArrays();
  switch (table) {
    case RuntimeTable::SinTable: return addressOf(tables.sine.data());
    case RuntimeTable::CosTable: return addressOf(tables.cosine.data());
    case RuntimeTable::AsinTable: return addressOf(tables.asin.data());
    case RuntimeTable::AcosTable: return addressOf(tables.acos.data());
    case RuntimeTable::AtanTable: return addressOf(tables.atan.data());
    case RuntimeTable::DsinTable: return addressOf(tables.dsin.data());
    case RuntimeTable::DecayTable: return addressOf(tables.decay.data());
    case RuntimeTable::Decay2Table: return addressOf(tables.decay2.data());
    case RuntimeTable::Decay3Table: return addressOf(tables.decay3.data());
    case RuntimeTable::ExpTable: return addressOf(tables.exp.data());
    case RuntimeTable::SpectrumArray: return addressOf(sound.spectrum);
    case RuntimeTable::WaveformArray: return addressOf(&sound.waveform[0][0]);
    case RuntimeTable::WaveformArrayRight: return addressOf(&sound.waveform[0][1]);
  }
  // Only a corrupt template word gets here; an address of 0 faults in the guarded code instead
  // of reading some other table.
  assert(false && "unknown run-time table");
  return 0;
}

}  // namespace zarno::codegen
