#pragma once
// Resource ids of the preview program; the main program and the tests rely on
// the control ids.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_QUILLET_DIALOG 102
#define IDR_MAINFRAME 130

#define IDC_BROWSER 1000
#define IDC_RECOVER 1004
#define IDC_STATUS 1005
#define IDC_PROGRESS 1007
#define IDC_PERCENT 1008

#define IDM_ABOUTBOX 0x0010
