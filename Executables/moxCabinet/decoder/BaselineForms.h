// A context of the MSZIP or LZX method decodes with the form of its decode loop that suits the
// processor (see ProcessorForms.h). The baseline form can be chosen for a context, so that a
// processor with BMI2 runs it too: the tests run both forms on one machine.
#pragma once

namespace cab {

// Each is false when the context is not one of its method's.
bool ChooseLzxBaselineForm(void* context);
bool ChooseMszipBaselineForm(void* context);

// False when the context is neither an MSZIP nor an LZX one.
inline bool ChooseBaselineForm(void* context) {
  return ChooseLzxBaselineForm(context) || ChooseMszipBaselineForm(context);
}

}  // namespace cab
