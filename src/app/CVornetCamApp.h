#pragma once

namespace program {
struct CommandLine;
}

// The application object: prepares the process (network library, the
// settings root from the command line) and runs the main dialog modally.
class CVornetCamApp {
public:
    static int Run(int argc, char** argv);

private:
    // From the toolkit's start to the window's end.
    static int RunWindow(int& argc, char** argv, const program::CommandLine& line);
};
