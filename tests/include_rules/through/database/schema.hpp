// A face of the database that brings in the record of a module.
#pragma once
#include "record/collection_record.hpp"
