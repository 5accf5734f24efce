#include "QuantumDecodingModel.h"

namespace cab {

void AdoptQuantumTable(const CQuantumModel& fresh, uint16_t* cumulative, uint8_t* symbols,
                       unsigned& rescalesUntilRebuild) {
  rescalesUntilRebuild = fresh.RescalesUntilRebuild();
  for (unsigned slot = 0; slot <= fresh.SymbolCount(); ++slot) {
    cumulative[slot] = static_cast<uint16_t>(fresh.CumulativeAt(slot));
  }
  for (unsigned slot = 0; slot < fresh.SymbolCount(); ++slot)
    symbols[slot] = static_cast<uint8_t>(fresh.SymbolAt(slot));
}

void CQuantumDecodingModels::Initialize(unsigned windowExponent) {
  CQuantumModels fresh;
  fresh.Initialize(windowExponent);
  selector.Adopt(fresh.selector);
  for (unsigned model = 0; model < QUANTUM_LITERAL_MODELS; ++model) literals[model].Adopt(fresh.literals[model]);
  positionsOf3.Adopt(fresh.positions[0]);
  positionsOf4.Adopt(fresh.positions[1]);
  positionsOfLonger.Adopt(fresh.positions[2]);
  lengths.Adopt(fresh.lengths);
}

}  // namespace cab
