#pragma once
// Folder and recycle-bin scans: the partition passes behind filtering
// found-file callbacks.
#include "found/found_file.h"

void on_directory_scan_file(found_file_record* record, int priority);
void on_recycle_scan_file(found_file_record* record, int priority);
bool is_system_file_name(const found_file_record& record);
bool is_small_ui_file(const found_file_record& record);
