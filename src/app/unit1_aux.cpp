#include "unit1.h"

void TForm1::Hasznlat1Click() {}

void TForm1::Nvjegy1Click() {}
