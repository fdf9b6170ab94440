#pragma once
#include <string>

// Where a person's photos go under the target: the folder name itself, or,
// when something other than a folder (or a link to one) lies under that
// name, the first of "<name> (2)", "<name> (3)"… beside it that is a folder
// or free, cut so the number fits (the last candidate when all are taken).
std::string orvanta_folder_beside_files(const std::string& target, const std::string& folderName);

// Whose folder a folder of the target is: the folder name of the person for
// whom photos are filed there beside a file in the way (the file's name),
// else the folder's own name. Only a name ending in " (n)" is looked up on
// the disk; the answer follows the disk, so it changes once the file goes.
std::string orvanta_folder_owner(const std::string& target, const std::string& folderName);
