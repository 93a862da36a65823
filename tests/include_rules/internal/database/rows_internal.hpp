// A header of the database for its own room: its rows as the writer binds them.
#pragma once
