/*
 * Hands control to the application's run function and does nothing else.
 */
#include "app/run.h"

int main() { velmaris::app::run(); }
