#pragma once
// Names for grown benes that say what a viewer sees: the colour it leaves, a word for how it
// behaves, and a noun of the family it comes from ("Cobalt Vortex", "Echoing Amber Trails").

#include <set>
#include <string>

#include "bene_measures.h"
#include "language/random_generator.h"

namespace zarno::collection {

// A name not in `taken`, built from the bene's measures and its family.
std::string nameFor(const std::string& family, const Measures& measures, const std::set<std::string>& taken,
                    language::RandomGenerator& random);

}  // namespace zarno::collection
