// Planted: the analysis reaching up into the database.
#include "database/schema.hpp"
