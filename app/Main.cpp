#include "app/Entry.h"

int main() { return app::WinMain(); }
