// Planted: a helper shared by several rooms' tests, which is no test of the database.
#pragma once
#include "database/rows_internal.hpp"
