// Windows test builds: the socket declarations come from Winsock.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
