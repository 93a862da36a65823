// Planted: a test including a header next to it without its folder.
#include "fixtures.hpp"
