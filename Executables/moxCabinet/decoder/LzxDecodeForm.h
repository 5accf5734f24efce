// An LZX context decodes with the form of its decode loop that suits the processor (see
// ProcessorForms.h). The baseline form can be chosen for a context, so that a processor with BMI2
// can run it too.
#pragma once

namespace cab {

// False when the context is not an LZX one.
bool ChooseLzxBaselineForm(void* context);

}  // namespace cab
