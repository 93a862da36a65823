// Windows only: the MinGW runtime expands wildcard patterns such as *.mod in the command line
// before main runs when this switch is set, as Windows programs are expected to (cmd.exe
// passes patterns on unexpanded). The runtime reads it by this name at start-up.
extern "C" {
int _dowildcard = -1;
}
