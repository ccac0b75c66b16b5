/* Resource and control ids of the options dialog, shared by its template and its code. */
#ifndef MARLOWICK_OPTIONS_IDS_H
#define MARLOWICK_OPTIONS_IDS_H

#define IDD_OPTIONS 1000
#define IDC_UPPERCASE 1001
#define IDC_SYNTAX_GOASM 1002
#define IDC_SYNTAX_MASM 1003
#define IDC_SYNTAX_NASM 1004
#define IDC_SYNTAX_ATT 1005
#define IDC_PREFIXED_NUMBERS 1006
#define IDC_SYNTAX_GROUP 2000

#endif
