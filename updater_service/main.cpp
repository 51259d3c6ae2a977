#include "updater_service/service_application.h"

int main(int argc, char** argv)
{
    return RunServiceApplication(argc, argv);
}
