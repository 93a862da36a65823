// A page writer that includes only the database's face, which brings in a record.
#include "database/schema.hpp"
