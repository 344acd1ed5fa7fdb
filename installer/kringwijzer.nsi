; Per-user installer and uninstaller, in Dutch: needs no administrator, writes only into the
; user's own profile and registry hive. The values come from app.json through makensis -D, the
; files to place from the generated include ${FILES} (its macro KW_EACH_FILE).
;
; An upgrade unpacks the new version beside the old one first and then moves file by file, each
; replaced file set aside until all are in place: whatever fails, the old version is put back as
; it was. The names of the files placed are kept in a list in the program folder, so that an
; upgrade and the uninstaller remove exactly those.
;
; The Start-menu shortcut carries System.AppUserModel.ID = the app's identifier, which Windows
; needs to show the app's notifications and to group its taskbar button under the shortcut.
;
; With -DSIGN_COMMAND (cmake/Signing.cmake), the installer and the uninstaller it writes are
; signed by that command as makensis finishes each; a failing signature fails the build.
;
; Switches (NSIS's own /S and /D=, and this installer's /START):
;   /S          installs or upgrades silently, for the user who runs it; exit codes below.
;   /D=FOLDER   installs into FOLDER (last on the line, without quotes, also with spaces); without
;               it, where an earlier version is installed, else %LOCALAPPDATA%\Programs\<name>.
;   /START      starts the installed program once the installation has succeeded (exit code 0),
;               as the same user with the same rights as the installer; after a failure, nothing
;               is started. For an updater that closed the program: setup.exe /S /START
;   uninstall.exe /S   uninstalls silently; it hands over to a copy of itself and returns at once,
;               unless _?=FOLDER follows: then it runs in place and returns the exit code.
; Exit codes: 0 done; 1 cancelled on a page; 2 the program was still open (silent: after a wait
; of 10 s), nothing changed; 3 the files could not be unpacked, placed or removed, nothing changed.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
; The manifest's Common-Controls 6 dependency, which the question's task dialog needs.
XPStyle on

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"
!include "${LINK_PROPERTIES}"
!include "${__FILEDIR__}/app_user_model.nsh"

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND} "%1"' = 0
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define UNINSTALLER "uninstall.exe"
!define FILE_LIST "geinstalleerde-bestanden.txt"
; Beside the program files, so that moving a file is a rename on the same volume.
!define STAGE "$INSTDIR\~nieuw"
!define BACKUP "$INSTDIR\~vorige"
; How long a silent run waits for Kringwijzer to be closed before it gives up.
!define WAIT_HALF_SECONDS 20
; Exit codes besides NSIS's own 0 (done) and 1 (cancelled on a page).
!define EXIT_STILL_OPEN 2
!define EXIT_NOT_PLACED 3
; Where the runtime's installers register it, per machine (64-bit Windows) and per user
; ("Detect if a WebView2 Runtime is already installed", Microsoft's distribution guide).
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DOWNLOAD "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
; The shell link and the interfaces through which its property store is written and read
; (app_user_model.nsh: the store's part).
!define CLSID_SHELL_LINK "{00021401-0000-0000-C000-000000000046}"
!define IID_SHELL_LINK "{000214F9-0000-0000-C000-000000000046}"
!define IID_PERSIST_FILE "{0000010B-0000-0000-C000-000000000046}"

Name "${PRODUCT_NAME}"
Caption "${PRODUCT_NAME} ${PRODUCT_VERSION} installeren"
UninstallCaption "${PRODUCT_NAME} verwijderen"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION} - ${MAKER}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An existing installation is upgraded where it is, unless /D= names another folder.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${PRODUCT_VERSION_NUMBERS}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${MAKER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} installeren"
VIAddVersionKey /LANG=0 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${MAKER}"

; --- Pages ---------------------------------------------------------------------------------
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Wil je stoppen met het installeren van ${PRODUCT_NAME}?"
!define MUI_UNABORTWARNING
!define MUI_UNABORTWARNING_TEXT "Wil je stoppen met het verwijderen van ${PRODUCT_NAME}?"

!define MUI_WELCOMEPAGE_TITLE "${PRODUCT_NAME} installeren"
!define MUI_WELCOMEPAGE_TEXT "Hiermee installeer je ${PRODUCT_NAME} ${PRODUCT_VERSION} van ${MAKER}: ${SITE_HOST} als app op deze computer.$\r$\n$\r$\nStaat ${PRODUCT_NAME} er al op, dan wordt het bijgewerkt. Je gegevens van ${SITE_HOST} blijven bewaard.$\r$\n$\r$\nKies Volgende om verder te gaan."
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "${PRODUCT_NAME} wordt in deze map geïnstalleerd. Kies Bladeren voor een andere map, en Installeren om te beginnen."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT_NAME} is geïnstalleerd"
!define MUI_FINISHPAGE_TEXT "Je vindt ${PRODUCT_NAME} in het menu Start.$\r$\n$\r$\nKies Voltooien om dit venster te sluiten."
!insertmacro MUI_PAGE_FINISH

!define MUI_WELCOMEPAGE_TITLE "${PRODUCT_NAME} verwijderen"
!define MUI_WELCOMEPAGE_TEXT "Hiermee verwijder je ${PRODUCT_NAME} ${PRODUCT_VERSION} van deze computer.$\r$\n$\r$\nJe gegevens van ${SITE_HOST} (waarmee je bijvoorbeeld ingelogd blijft) blijven bewaard, voor als je ${PRODUCT_NAME} later weer installeert.$\r$\n$\r$\nKies Verwijderen om te beginnen."
!insertmacro MUI_UNPAGE_WELCOME
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT_NAME} is verwijderd"
!define MUI_FINISHPAGE_TEXT "Kies Voltooien om dit venster te sluiten."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "Dutch"

Var kw_result
Var kw_open
Var kw_answer
Var kw_waited
Var kw_list
Var kw_callback
Var kw_handle
Var kw_name
Var kw_valid
Var kw_member_list
Var kw_member_handle
Var kw_member_name
Var kw_is_member
Var kw_failed
Var kw_store_state

; The generated file list's entries.
!macro KW_UNPACK NAME SOURCE
  File "/oname=${NAME}" "${SOURCE}"
!macroend
!macro KW_LIST_NAME NAME SOURCE
  FileWrite $kw_handle "${NAME}$\r$\n"
!macroend

; --- Functions the installer and the uninstaller share ----------------------------------------
!macro KW_SHARED_FUNCTIONS UN

; Writes the names this build places, one a line, to the file $0; sets the error flag when
; that fails.
Function ${UN}WriteOwnList
  FileOpen $kw_handle "$0" w
  !insertmacro KW_EACH_FILE KW_LIST_NAME
  FileWrite $kw_handle "${UNINSTALLER}$\r$\n"
  FileWrite $kw_handle "${FILE_LIST}$\r$\n"
  FileClose $kw_handle
FunctionEnd

; $kw_list: the list of the installation in $INSTDIR; without one, the names this build places.
Function ${UN}FindInstalledList
  ${If} ${FileExists} "$INSTDIR\${FILE_LIST}"
    StrCpy $kw_list "$INSTDIR\${FILE_LIST}"
  ${Else}
    StrCpy $0 "$PLUGINSDIR\eigen.lst"
    Call ${UN}WriteOwnList
    StrCpy $kw_list "$0"
  ${EndIf}
FunctionEnd

; $kw_valid 1 when $kw_name is a plain file name: a list that was changed by hand cannot make
; the uninstaller delete anything outside the program folder, nor several files by a pattern.
Function ${UN}CheckName
  StrCpy $kw_valid 0
  ${If} $kw_name == ""
  ${OrIf} $kw_name == "."
  ${OrIf} $kw_name == ".."
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    StrCpy $2 $kw_name 1 $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ${If} $2 == "\"
    ${OrIf} $2 == "/"
    ${OrIf} $2 == ":"
    ${OrIf} $2 == "*"
    ${OrIf} $2 == "?"
    ${OrIf} $2 == "$\""
    ${OrIf} $2 == "<"
    ${OrIf} $2 == ">"
    ${OrIf} $2 == "|"
      Return
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $kw_valid 1
FunctionEnd

; Calls the function at $kw_callback with $kw_name set to each plain name of the list $kw_list.
Function ${UN}ForEachName
  ClearErrors
  FileOpen $kw_handle "$kw_list" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $kw_handle $kw_name
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${Do}
      StrCpy $1 $kw_name 1 -1
      ${If} $1 != "$\r"
      ${AndIf} $1 != "$\n"
        ${Break}
      ${EndIf}
      StrCpy $kw_name $kw_name -1
    ${Loop}
    Call ${UN}CheckName
    ${If} $kw_valid = 1
      Call $kw_callback
    ${EndIf}
  ${Loop}
  FileClose $kw_handle
FunctionEnd

; $kw_is_member 1 when the list $kw_member_list names $kw_name.
Function ${UN}IsListed
  StrCpy $kw_is_member 0
  ClearErrors
  FileOpen $kw_member_handle "$kw_member_list" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $kw_member_handle $kw_member_name
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${If} $kw_member_name == "$kw_name$\r$\n"
    ${OrIf} $kw_member_name == "$kw_name$\n"
    ${OrIf} $kw_member_name == "$kw_name"
      StrCpy $kw_is_member 1
      ${Break}
    ${EndIf}
  ${Loop}
  FileClose $kw_member_handle
FunctionEnd

; Sets $kw_open to 1 when the placed file $kw_name is held open without write sharing, as the
; system holds a running program's executable and the libraries it loaded (and a program that
; still has it open would keep it from being replaced). This program's own file is skipped: an
; uninstaller started with _?= runs from the program folder, and the list, open while it is read.
Function ${UN}CheckHeld
  ${If} "$INSTDIR\$kw_name" != "$EXEPATH"
  ${AndIf} $kw_name != "${FILE_LIST}"
  ${AndIf} ${FileExists} "$INSTDIR\$kw_name"
    ClearErrors
    FileOpen $0 "$INSTDIR\$kw_name" a
    ${If} ${Errors}
      StrCpy $kw_open 1
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
FunctionEnd

; $kw_open 1 when Kringwijzer runs from $INSTDIR: a process started from its executable there,
; or one of the placed files held open.
Function ${UN}CheckOpen
  StrCpy $kw_open 0
  ; The process ids (4096 of them at most), then each one's executable.
  System::Alloc 16384
  Pop $3
  System::Call "kernel32::K32EnumProcesses(p r3, i 16384, *i .r4) i .r5"
  ${If} $5 <> 0
    IntOp $4 $4 / 4
    StrCpy $6 0
    ${DoWhile} $6 < $4
      IntOp $7 $6 * 4
      IntPtrOp $7 $3 + $7
      System::Call "*$7(i .r8)"
      ; PROCESS_QUERY_LIMITED_INFORMATION
      System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r8) p .r9"
      ${If} $9 != 0
        System::Call "kernel32::QueryFullProcessImageNameW(p r9, i 0, w .r1, *i ${NSIS_MAX_STRLEN}) i .r2"
        System::Call "kernel32::CloseHandle(p r9)"
        ${If} $2 <> 0
        ${AndIf} $1 == "$INSTDIR\${EXECUTABLE_NAME}"
          StrCpy $kw_open 1
        ${EndIf}
      ${EndIf}
      IntOp $6 $6 + 1
    ${Loop}
  ${EndIf}
  System::Free $3
  ${If} $kw_open = 0
    Call ${UN}FindInstalledList
    GetFunctionAddress $kw_callback ${UN}CheckHeld
    Call ${UN}ForEachName
  ${EndIf}
FunctionEnd

; Asks the user to close Kringwijzer: $kw_answer 4 (Opnieuw) or 2 (Annuleren). A task dialog,
; so that the buttons read Opnieuw and Annuleren whatever the system's language; where the
; system has none, a message box with the system's Retry and Cancel.
Function ${UN}AskToClose
  StrCpy $0 "${PRODUCT_NAME} is nog geopend. Sluit ${PRODUCT_NAME} en kies Opnieuw."
  System::Call "*(&w32 'Opnieuw') p .r1"
  System::Call "*(&w32 'Annuleren') p .r2"
  ; TASKDIALOG_BUTTON {int id; PCWSTR text}, packed: IDRETRY, IDCANCEL.
  System::Call "*(i 4, p r1, i 2, p r2) p .r3"
  !if "${UN}" == ""
    System::Call "*(&w128 '${PRODUCT_NAME} installeren') p .r4"
  !else
    System::Call "*(&w128 '${PRODUCT_NAME} verwijderen') p .r4"
  !endif
  System::Call "*(&w256 '$0') p .r5"
  ; TASKDIALOGCONFIG, packed (160 bytes on x64): TDF_ALLOW_DIALOG_CANCELLATION and
  ; TDF_POSITION_RELATIVE_TO_WINDOW, TD_WARNING_ICON, the two buttons, Opnieuw the default.
  System::Call "*(i 160, p $HWNDPARENT, p 0, i 0x1008, i 0, p r4, p 0xFFFF, p 0, p r5, i 2, p r3, i 4, i 0, p 0, i 0, p 0, p 0, p 0, p 0, p 0, p 0, p 0, p 0, i 0) p .r6"
  StrCpy $7 ""
  System::Call "comctl32::TaskDialogIndirect(p r6, *i .r7, p 0, p 0) i .r8"
  ${If} $8 == 0
    StrCpy $kw_answer $7
  ${Else}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$0" IDRETRY retry
    StrCpy $kw_answer 2
    Goto asked
    retry:
    StrCpy $kw_answer 4
    asked:
  ${EndIf}
  System::Free $1
  System::Free $2
  System::Free $3
  System::Free $4
  System::Free $5
  System::Free $6
FunctionEnd

; $kw_result "closed" once Kringwijzer is not running from $INSTDIR, "open" when the user gave up
; or, in silent mode, after the bounded wait.
Function ${UN}WaitUntilClosed
  StrCpy $kw_waited 0
  ${Do}
    Call ${UN}CheckOpen
    ${If} $kw_open = 0
      StrCpy $kw_result "closed"
      Return
    ${EndIf}
    ${If} ${Silent}
      ${If} $kw_waited >= ${WAIT_HALF_SECONDS}
        StrCpy $kw_result "open"
        Return
      ${EndIf}
      Sleep 500
      IntOp $kw_waited $kw_waited + 1
    ${Else}
      Call ${UN}AskToClose
      ${If} $kw_answer != 4
        StrCpy $kw_result "open"
        Return
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd

; Puts back what an interrupted change set aside: every file of the list $kw_list still in
; ${BACKUP} returns to its place.
Function ${UN}RestoreOne
  ${If} ${FileExists} "${BACKUP}\$kw_name"
    Delete "$INSTDIR\$kw_name"
    Rename "${BACKUP}\$kw_name" "$INSTDIR\$kw_name"
  ${EndIf}
FunctionEnd

; Sets the placed file $kw_name aside into ${BACKUP}, unless the list $kw_member_list names it
; (then it is a file of the new version, already in place). $kw_failed 1 when that fails.
Function ${UN}SetAsideOne
  Call ${UN}IsListed
  ${If} $kw_failed = 0
  ${AndIf} $kw_is_member = 0
  ${AndIf} "$INSTDIR\$kw_name" != "$EXEPATH"
  ${AndIf} ${FileExists} "$INSTDIR\$kw_name"
  ${AndIfNot} ${FileExists} "${BACKUP}\$kw_name"
    ClearErrors
    Rename "$INSTDIR\$kw_name" "${BACKUP}\$kw_name"
    ${If} ${Errors}
      DetailPrint "Kan $INSTDIR\$kw_name niet verplaatsen."
      StrCpy $kw_failed 1
    ${EndIf}
  ${EndIf}
FunctionEnd

!macroend
!insertmacro KW_SHARED_FUNCTIONS ""
!insertmacro KW_SHARED_FUNCTIONS "un."

; --- The installer ----------------------------------------------------------------------------
Function .onInit
  SetShellVarContext current
  InitPluginsDir
FunctionEnd

; Moves the unpacked file $kw_name into its place, the file there before set aside.
Function MoveInOne
  ${If} $kw_failed = 0
    ; (Testing the error flag clears it: one test after each step.)
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\$kw_name"
      Rename "$INSTDIR\$kw_name" "${BACKUP}\$kw_name"
    ${EndIf}
    ${If} ${Errors}
      StrCpy $kw_failed 1
    ${Else}
      Rename "${STAGE}\$kw_name" "$INSTDIR\$kw_name"
      ${If} ${Errors}
        StrCpy $kw_failed 1
      ${EndIf}
    ${EndIf}
    ${If} $kw_failed = 1
      DetailPrint "Kan $INSTDIR\$kw_name niet vervangen."
    ${EndIf}
  ${EndIf}
FunctionEnd

; Takes the new file $kw_name out of its place again if it was moved in.
Function TakeOutOne
  ${IfNot} ${FileExists} "${STAGE}\$kw_name"
    Delete "$INSTDIR\$kw_name"
  ${EndIf}
FunctionEnd

; The unpacked version in ${STAGE} takes the place of the installed one; the files of the old
; version that the new one does not ship go too. $kw_failed 1 when that did not succeed, and
; then the old version is back as it was.
Function PlaceStaged
  StrCpy $kw_failed 0
  CopyFiles /SILENT "${STAGE}\${FILE_LIST}" "$PLUGINSDIR\nieuw.lst"
  Delete "$PLUGINSDIR\vorige.lst"
  ${If} ${FileExists} "$INSTDIR\${FILE_LIST}"
    CopyFiles /SILENT "$INSTDIR\${FILE_LIST}" "$PLUGINSDIR\vorige.lst"
  ${EndIf}
  CreateDirectory "${BACKUP}"
  StrCpy $kw_list "$PLUGINSDIR\nieuw.lst"
  GetFunctionAddress $kw_callback MoveInOne
  Call ForEachName
  StrCpy $kw_list "$PLUGINSDIR\vorige.lst"
  StrCpy $kw_member_list "$PLUGINSDIR\nieuw.lst"
  GetFunctionAddress $kw_callback SetAsideOne
  Call ForEachName
  ${If} $kw_failed = 1
    StrCpy $kw_list "$PLUGINSDIR\nieuw.lst"
    GetFunctionAddress $kw_callback TakeOutOne
    Call ForEachName
    GetFunctionAddress $kw_callback RestoreOne
    Call ForEachName
    StrCpy $kw_list "$PLUGINSDIR\vorige.lst"
    Call ForEachName
    RMDir /r "${STAGE}"
    ; Only when empty: a file that could not be put back stays there.
    RMDir "${BACKUP}"
  ${Else}
    RMDir /r "${BACKUP}"
    RMDir "${STAGE}"
  ${EndIf}
FunctionEnd

; Says so when the WebView2 runtime is not registered; the installation goes on (the app says it
; again when it starts).
Function CheckRuntime
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ReadRegStr $1 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    Return
  ${EndIf}
  DetailPrint "De WebView2 Runtime van Microsoft is niet gevonden."
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT_NAME} is geïnstalleerd, maar heeft de WebView2 Runtime van Microsoft nodig om de site te tonen, en die staat niet op deze computer.$\r$\n$\r$\nInstalleer de WebView2 Runtime via ${RUNTIME_DOWNLOAD} en start ${PRODUCT_NAME} daarna." /SD IDOK
FunctionEnd

; --- The shortcut's AppUserModelID -------------------------------------------------------------
; Sets $kw_store_state: "set" when the system's shell link took System.AppUserModel.ID through
; its property store and gives it back from the saved file; "unreadable" when the system's
; shell link cannot read a link's property store (Wine's keeps none); else "missing".
Function SetShortcutIdentity
  StrCpy $kw_store_state "missing"
  ; IUnknown::QueryInterface, IPersistFile::Load (STGM_READWRITE), the store's SetValue and
  ; Commit, IPersistFile::Save (remembering the file).
  System::Call "ole32::CoCreateInstance(g '${CLSID_SHELL_LINK}', p 0, i 1, g '${IID_SHELL_LINK}', *p .r1) i .r0"
  ${If} $0 = 0
    System::Call "$1->0(g '${IID_PERSIST_FILE}', *p .r2) i .r0"
    ${If} $0 = 0
      System::Call "$2->5(w '${SHORTCUT}', i 2) i .r0"
      ${If} $0 = 0
        System::Call "$1->0(g '${IID_PROPERTY_STORE}', *p .r3) i .r0"
        ${If} $0 = 0
          Call SetStoreIdentity
          ${If} $0 = 0
            System::Call "$3->7() i .r0"
          ${EndIf}
          ${If} $0 = 0
            System::Call "$2->6(w '${SHORTCUT}', i 1) i .r0"
          ${EndIf}
          System::Call "$3->2()"
        ${EndIf}
      ${EndIf}
      System::Call "$2->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}

  ; Read back from the saved file by a new shell link (STGM_READ).
  StrCpy $kw_store_state "unreadable"
  System::Call "ole32::CoCreateInstance(g '${CLSID_SHELL_LINK}', p 0, i 1, g '${IID_SHELL_LINK}', *p .r1) i .r0"
  ${If} $0 = 0
    System::Call "$1->0(g '${IID_PERSIST_FILE}', *p .r2) i .r0"
    ${If} $0 = 0
      System::Call "$2->5(w '${SHORTCUT}', i 0) i .r0"
      ${If} $0 = 0
        System::Call "$1->0(g '${IID_PROPERTY_STORE}', *p .r3) i .r0"
        ${If} $0 = 0
          Call ReadStoreIdentity
          ${If} $0 = 0
            StrCpy $kw_store_state "missing"
            ${If} $9 S== "${IDENTIFIER}"
              StrCpy $kw_store_state "set"
            ${EndIf}
          ${EndIf}
          System::Call "$3->2()"
        ${EndIf}
      ${EndIf}
      System::Call "$2->2()"
    ${EndIf}
    System::Call "$1->2()"
  ${EndIf}
FunctionEnd

; Writes the property store block into the shortcut as the documented shell link format has it:
; the extra data's last block, before the terminal block (four zero bytes) that ends the file.
; $kw_store_state "written" when done.
Function WriteShortcutIdentity
  ClearErrors
  FileOpen $0 "${SHORTCUT}" a
  ${If} ${Errors}
    Return
  ${EndIf}
  FileSeek $0 -4 END $1
  StrCpy $3 0
  ${For} $2 1 4
    FileReadByte $0 $4
    IntOp $3 $3 | $4
  ${Next}
  ${If} ${Errors}
  ${OrIf} $3 <> 0
  ${OrIf} $1 < 0x4C
    FileClose $0
    Return
  ${EndIf}
  FileSeek $0 -4 END
  !insertmacro KW_WRITE_LINK_PROPERTIES $0
  ${For} $2 1 4
    FileWriteByte $0 0
  ${Next}
  FileClose $0
  ${If} ${Errors}
    ; A block written in part would spoil the link: a plain one instead.
    Delete "${SHORTCUT}"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXECUTABLE_NAME}"
  ${Else}
    StrCpy $kw_store_state "written"
  ${EndIf}
FunctionEnd

; The Start-menu shortcut, made anew (an upgrade writes it again), with the app's identifier.
Function MakeShortcut
  Delete "${SHORTCUT}"
  ClearErrors
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXECUTABLE_NAME}"
  ${If} ${Errors}
    DetailPrint "De snelkoppeling in het menu Start kon niet worden gemaakt."
    Return
  ${EndIf}
  Call SetShortcutIdentity
  ${If} $kw_store_state == "unreadable"
    Call WriteShortcutIdentity
  ${EndIf}
  ${If} $kw_store_state != "set"
  ${AndIf} $kw_store_state != "written"
    DetailPrint "De snelkoppeling in het menu Start heeft geen AppUserModelID gekregen."
  ${EndIf}
FunctionEnd

; With /START, the program starts once the installation has succeeded, as the same user with the
; same rights as this installer (Exec starts it with the installer's own token).
Function .onInstSuccess
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/START" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == ""
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${EXECUTABLE_NAME}"'
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  Call WaitUntilClosed
  ${If} $kw_result != "closed"
    DetailPrint "${PRODUCT_NAME} is nog geopend; er is niets gewijzigd."
    SetErrorLevel ${EXIT_STILL_OPEN}
    Abort
  ${EndIf}

  ; What a run that was cut short left behind.
  RMDir /r "${STAGE}"
  RMDir /r "${BACKUP}"

  DetailPrint "Bestanden uitpakken..."
  CreateDirectory "${STAGE}"
  SetOutPath "${STAGE}"
  ClearErrors
  !insertmacro KW_EACH_FILE KW_UNPACK
  WriteUninstaller "${STAGE}\${UNINSTALLER}"
  StrCpy $0 "${STAGE}\${FILE_LIST}"
  Call WriteOwnList
  ; Out of the folder, which must be removable.
  SetOutPath "$INSTDIR"
  ${If} ${Errors}
    RMDir /r "${STAGE}"
    DetailPrint "De bestanden konden niet worden uitgepakt; er is niets gewijzigd."
    SetErrorLevel ${EXIT_NOT_PLACED}
    Abort
  ${EndIf}

  DetailPrint "Bestanden plaatsen..."
  Call PlaceStaged
  ${If} $kw_failed = 1
    DetailPrint "De bestanden konden niet worden geplaatst; ${PRODUCT_NAME} is gebleven zoals het was."
    SetErrorLevel ${EXIT_NOT_PLACED}
    Abort
  ${EndIf}

  Call MakeShortcut
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${EXECUTABLE_NAME}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  Call CheckRuntime
SectionEnd

; --- The uninstaller --------------------------------------------------------------------------
Function un.onInit
  SetShellVarContext current
  InitPluginsDir
FunctionEnd

; Removes exactly the files the list names, all or none: each is set aside first and put back
; if one cannot be. The web profile ($LOCALAPPDATA\<identifier>: the site's cookies and
; storage) belongs to the user and stays, as does anything else in the folder.
Section "Uninstall"
  SetOutPath "$TEMP"
  Call un.WaitUntilClosed
  ${If} $kw_result != "closed"
    DetailPrint "${PRODUCT_NAME} is nog geopend; er is niets verwijderd."
    SetErrorLevel ${EXIT_STILL_OPEN}
    Abort
  ${EndIf}

  Call un.FindInstalledList
  CopyFiles /SILENT "$kw_list" "$PLUGINSDIR\vorige.lst"
  StrCpy $kw_list "$PLUGINSDIR\vorige.lst"
  ; An empty list of exceptions: every listed file goes.
  StrCpy $kw_member_list "$PLUGINSDIR\geen.lst"
  RMDir /r "${BACKUP}"
  CreateDirectory "${BACKUP}"
  StrCpy $kw_failed 0
  GetFunctionAddress $kw_callback un.SetAsideOne
  Call un.ForEachName
  ${If} $kw_failed = 1
    GetFunctionAddress $kw_callback un.RestoreOne
    Call un.ForEachName
    RMDir "${BACKUP}"
    DetailPrint "${PRODUCT_NAME} kon niet worden verwijderd; het is gebleven zoals het was."
    SetErrorLevel ${EXIT_NOT_PLACED}
    Abort
  ${EndIf}
  RMDir /r "${BACKUP}"
  RMDir /r "${STAGE}"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
