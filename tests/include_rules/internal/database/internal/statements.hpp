// A header of the database for its own room, in a folder of such headers.
#pragma once
