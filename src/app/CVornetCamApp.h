#pragma once

// The application object: prepares the process (network library, the
// settings root from the command line) and runs the main dialog modally.
class CVornetCamApp {
public:
    static int Run(int argc, char** argv);
};
