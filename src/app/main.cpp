/*
 * Passes the process arguments to the application class and returns its result as the exit code.
 */
#include "app/CVornetCamApp.h"

int main(int argc, char** argv)
{
    return CVornetCamApp::Run(argc, argv);
}
