#include "admin/program_entry.h"

int main(int argc, char** argv)
{
    return RunCallwarden(argc, argv);
}
