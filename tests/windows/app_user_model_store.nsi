; The installer's functions for System.AppUserModel.ID (installer/app_user_model.nsh) against a
; memory property store: Wine's shell link keeps no property store, its memory store does. Writes
; "create=HRESULT set=HRESULT get=HRESULT value=TEXT" to the file named on the command line.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include LogicLib.nsh
!include FileFunc.nsh
!include "${INSTALLER_DIR}/app_user_model.nsh"

Section
  System::Call "propsys::PSCreateMemoryPropertyStore(g '${IID_PROPERTY_STORE}', *p .r3) i .r0"
  StrCpy $R0 "create=$0"
  ${If} $0 = 0
    Call SetStoreIdentity
    StrCpy $R0 "$R0 set=$0"
    Call ReadStoreIdentity
    StrCpy $R0 "$R0 get=$0 value=$9"
    System::Call "$3->2()"
  ${EndIf}
  ${GetParameters} $R1
  FileOpen $1 "$R1" w
  FileWrite $1 "$R0"
  FileClose $1
SectionEnd
