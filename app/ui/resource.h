// Resource and control IDs of the program's dialogs, bitmaps and icon.
#pragma once

#include "platform/win32.h"

// Dialog templates.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_TVANECONFIG_DIALOG = 102;
// A DLGTEMPLATE carries one of these as its first member, as g_dlgTCPIP does with this one.
constexpr int IDD_TCPIP = 149;
constexpr int IDD_RS232 = 154;
constexpr int IDD_CLIENT = 156;
constexpr int IDD_SETSN = 158;
constexpr int IDD_WIFI = 152;
constexpr int IDD_UPDATEFW = 139;
constexpr int IDD_TEST = 160;

// Icon and bitmaps.
constexpr int IDR_MAINFRAME = 128;
// The drawings' file names in resources.cpp end in these numbers, as in logo134.svg; the table
// there ties each ID to its file and size, so a new ID needs a row there too.
constexpr int IDB_LOGO = 134;
// In the four pairs from here on, the _SEL picture has the number after its plain one.
constexpr int IDB_ETHERNET = 141;
constexpr int IDB_ETHERNET_SEL = 142;
constexpr int IDB_WIFI = 143;
constexpr int IDB_WIFI_SEL = 144;
constexpr int IDB_CLIENT = 145;
constexpr int IDB_CLIENT_SEL = 146;
constexpr int IDB_SERVER = 147;
constexpr int IDB_SERVER_SEL = 148;

// System-menu command of the about item.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
// String resource 101: the about item's text; not empty, so the item is added.
constexpr int IDS_ABOUTBOX = 101;

// Main window controls.
constexpr int IDC_IP_SERVER = 1000;
constexpr int IDC_EDIT_SSID = 1003;
constexpr int IDC_APPLY = 1005;
constexpr int IDC_EDIT_PASSWORD = 1006;
// Also the port field of the TCP/IP dialog, whose three address fields likewise use IDC_IP_STATIC,
// IDC_IP_GATEWAY and IDC_IP_MASK.
constexpr int IDC_EDIT_PORT = 1011;
constexpr int IDC_EDIT_BAUD = 1012;
constexpr int IDC_EDIT_IPMODE = 1013;
constexpr int IDC_FWUPDATE = 1014;
constexpr int IDC_EDIT_WIFIMODE = 1015;
constexpr int IDC_IP_STATIC = 1016;
constexpr int IDC_IP_GATEWAY = 1017;
constexpr int IDC_EDIT_CLIENTPORT = 1018;
constexpr int IDC_IP_MASK = 1019;
constexpr int IDC_BTN_ETHERNET = 1032;
constexpr int IDC_BTN_WIFI = 1033;
constexpr int IDC_BTN_SERVER = 1034;
constexpr int IDC_PIC_ETHERNET = 1035;
constexpr int IDC_PIC_WIFI = 1036;
constexpr int IDC_BTN_CLIENT = 1038;
constexpr int IDC_PIC_CLIENT = 1039;
constexpr int IDC_PIC_SERVER = 1040;
constexpr int IDC_TCPIP_CHANGE = 1041;
constexpr int IDC_LBL_STATICIP = 1042;
constexpr int IDC_LBL_GATEWAY = 1043;
constexpr int IDC_LBL_MASK = 1044;
constexpr int IDC_LBL_SSID = 1045;
constexpr int IDC_LBL_PASSWORD = 1046;
constexpr int IDC_LBL_WIFIMODE = 1047;
constexpr int IDC_LBL_SERVERIP = 1048;
constexpr int IDC_LBL_CLIENTPORT = 1049;
constexpr int IDC_GRP_CLIENT = 1050;
constexpr int IDC_GRP_WIFI = 1051;
constexpr int IDC_GRP_MAIN = 1052;
constexpr int IDC_LBL_IPMODE = 1053;
constexpr int IDC_LBL_PORT = 1054;
constexpr int IDC_GRP_TCPIP = 1055;
// Also the label in the RS232 dialog, whose edit field has an ID of its own, IDC_RS232_BAUD.
constexpr int IDC_LBL_BAUD = 1056;
constexpr int IDC_GRP_RS232 = 1057;
constexpr int IDC_WIFI_CHANGE = 1058;
constexpr int IDC_RS232_CHANGE = 1059;
constexpr int IDC_CLIENT_CHANGE = 1060;
constexpr int IDC_GRP_PROTOCOL = 1061;
constexpr int IDC_EDIT_DEVICE = 1075;
constexpr int IDC_EDIT_LINK = 1076;
constexpr int IDC_BTN_SN = 1077;
constexpr int IDC_BTN_DEFAULT = 1078;
constexpr int IDC_BTN_TEST = 1079;
constexpr int IDC_RADIO_NONE = 1085;
constexpr int IDC_RADIO_CUSTOM1 = 1086;

// Settings dialog controls (IDs shared with the main window's are reused above).
constexpr int IDC_CLIENT_PORT = 1074;   // client mode dialog: server TCP port
constexpr int IDC_RS232_BAUD = 1072;    // RS232 dialog: baud rate
// The order of the two entries matters: the dialog takes row 0 as a static address.
constexpr int IDC_COMBO_IPMODE = 1026;  // TCP/IP dialog: "STATIC" / "DHCP"
// 1058 to 1060 are also IDC_WIFI_CHANGE, IDC_RS232_CHANGE and IDC_CLIENT_CHANGE of the main
// window. Controls are addressed through their dialog, so a number has to be unique only within
// one template; check the template before moving a control to another dialog.
constexpr int IDC_TCPIP_LBL_STATICIP = 1058;
constexpr int IDC_TCPIP_LBL_GATEWAY = 1059;
constexpr int IDC_TCPIP_LBL_MASK = 1060;
// The same number as IDC_BTN_DEFAULT and IDC_TEST_SN.
constexpr int IDC_SN_EDIT = 1078;  // serial-number dialog: the number

// Wi-Fi dialog controls.
constexpr int IDC_WIFI_APMODE = 1066;
constexpr int IDC_WIFI_PIC_AP = 1068;
// The same number as IDC_PIC_SERVER; the next label shares 1048 with IDC_LBL_SERVERIP.
constexpr int IDC_WIFI_PIC_STA = 1040;
constexpr int IDC_WIFI_STAMODE = 1067;
constexpr int IDC_WIFI_LBL_APSSID = 1048;
constexpr int IDC_WIFI_AP_SSID = 1063;
constexpr int IDC_WIFI_LBL_APPASS = 1049;
constexpr int IDC_WIFI_AP_PASS = 1064;
constexpr int IDC_WIFI_LBL_STASSID = 1070;
// The same number as IDC_GRP_PROTOCOL.
constexpr int IDC_WIFI_STA_SSID = 1061;
constexpr int IDC_WIFI_LBL_STAPASS = 1071;
constexpr int IDC_WIFI_STA_PASS = 1062;
constexpr int IDC_WIFI_SCAN = 1004;
constexpr int IDC_WIFI_HEADER = 1047;
constexpr int IDC_WIFI_LIST = 1007;
constexpr int IDC_WIFI_PROGRESS = 1069;

// Firmware update dialog controls.
constexpr int IDC_FW_PATH = 1027;
constexpr int IDC_FW_CHOOSE = 1028;
constexpr int IDC_FW_PROGRESS = 1029;
// IDOK is 1 and IDCANCEL 2, so this is the first number after the two standard buttons.
constexpr int IDC_FW_START = IDOK + 2;  // 3
constexpr int IDC_FW_BLOCK = 1030;
constexpr int IDC_FW_SPEED = 1031;
// The same number as IDC_BTN_ETHERNET.
constexpr int IDC_FW_STATUS = 1032;

// Test bench dialog controls.
constexpr int IDC_TEST_SETWIFI = 1082;
constexpr int IDC_TEST_SETLAN = 1083;
constexpr int IDC_TEST_OPENTCP = 1080;
// 1079, 1077 and 1078 are the numbers of the main window's IDC_BTN_TEST, IDC_BTN_SN and
// IDC_BTN_DEFAULT, here meaning the controls of the test dialog.
constexpr int IDC_TEST_TEST = 1079;
constexpr int IDC_TEST_FINISH = 1084;
constexpr int IDC_TEST_SETSN = 1077;
constexpr int IDC_TEST_SN = 1078;
constexpr int IDC_TEST_LOG = 1081;
