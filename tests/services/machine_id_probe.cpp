// Prints the machine identifier of a fresh process whose HKEY_CURRENT_USER
// is the scratch key named by argv[1].
#include "common/machine_id.h"

#include <windows.h>
#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
        return 3;
    RegOverridePredefKey(HKEY_CURRENT_USER, key);
    printf("%ls", GetMachineId().c_str());
    return 0;
}
