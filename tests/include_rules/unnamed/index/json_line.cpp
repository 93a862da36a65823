// Planted: an include without its folder.
#include "json_line.hpp"
