// The radio bring-up both programs make at start.
#ifndef DRIVER_LORA_OPEN_H
#define DRIVER_LORA_OPEN_H

#include <string>

class Clora_corvex2_x;

// Opens the port `strPort` names, writes the module configuration from `cfgFile` into the
// module and returns the port's descriptor. On a failure writes "Err Init: <strPort>",
// "Err Init: <cfgFile>" or "Err fd:<fd>" to the trace log and returns -1.
int lora_open_radio(Clora_corvex2_x& lora, const std::string& strPort, const char* cfgFile);

#endif
