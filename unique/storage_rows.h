// The directories whose access times the "t" object records, in its order.
#pragma once

namespace quillmar {

struct StorageDirectory {
  const char* path;
  const char* key;
};

inline constexpr StorageDirectory kStorageDirectories[] = {
    {"/data/app", "app"},     {"/data/cache", "cache"},   {"/data/data", "da"},
    {"/data/local", "local"}, {"/data/system", "system"}, {"/data/user", "user"},
    {"/data", "d"},           {"/cust/app", "cust_a"},    {"/cust/cust", "cust"},
    {"/root", "ro"},
};

}  // namespace quillmar
