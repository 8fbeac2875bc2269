// Changing folder and searching folders for files.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

namespace {

struct Search
{
    std::string folder;
    std::vector<std::string> names;
    size_t next;
};

// The Windows rules: "*" any run, "?" one character, letters in either case.
bool Matches(const char* name, const char* pattern)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' ||
                   std::tolower(static_cast<unsigned char>(*pattern)) ==
                       std::tolower(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == 0;
}

bool Fill(const Search& search, WIN32_FIND_DATAA* found)
{
    const std::string& name = search.names[search.next];
    std::memset(found, 0, sizeof *found);
    std::string full = search.folder + "/" + name;
    struct stat info;
    if (stat(full.c_str(), &info) == 0) {
        found->dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        uint64_t size = static_cast<uint64_t>(info.st_size);
        found->nFileSizeLow = static_cast<DWORD>(size);
        found->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    } else {
        found->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    std::memcpy(found->cFileName, name.c_str(), name.size() + 1);
    return true;
}

} // namespace

int _chdir(const char* path)
{
    return path ? chdir(path) : -1;
}

int _mkdir(const char* path)
{
    return path ? mkdir(path, 0777) : -1;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* found)
{
    if (!pattern || !found)
        return INVALID_HANDLE_VALUE;
    std::string path = pattern;
    size_t cut = path.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string(".")
                         : cut == 0                 ? std::string("/")
                                                    : path.substr(0, cut);
    std::string mask = cut == std::string::npos ? path : path.substr(cut + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return INVALID_HANDLE_VALUE;
    Search* search = new Search{folder, {}, 0};
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (std::strlen(name) >= static_cast<size_t>(MAX_PATH))
            continue;
        if (Matches(name, mask.c_str()))
            search->names.push_back(name);
    }
    closedir(dir);
    if (search->names.empty()) {
        delete search;
        return INVALID_HANDLE_VALUE;
    }
    // The directory's own order is arbitrary; listings decide load order.
    std::sort(search->names.begin(), search->names.end());
    Fill(*search, found);
    return search;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* found)
{
    if (!handle || handle == INVALID_HANDLE_VALUE || !found)
        return FALSE;
    Search* search = static_cast<Search*>(handle);
    if (search->next + 1 >= search->names.size())
        return FALSE;
    ++search->next;
    return Fill(*search, found);
}

BOOL FindClose(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return FALSE;
    delete static_cast<Search*>(handle);
    return TRUE;
}
