// A form set as the browser holds it: a copy of its forms package, checked opcode by opcode,
// and what the browser needs of it (stores, default stores, forms with their statements,
// questions, conditions, checks and defaults), all pointing into that copy by offset.
#pragma once

#ifndef PLATFORM_INSIDE_FORMBROWSER
#error "FormSet.h is internal to Platform/FormBrowser"
#endif

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <string>
#include <vector>

struct FB_STORE {
  UINT8 Kind;  // EFI_IFR_VARSTORE_OP, EFI_IFR_VARSTORE_EFI_OP or EFI_IFR_VARSTORE_NAME_VALUE_OP
  UINT16 Id;
  EFI_GUID Guid;
  std::u16string Name;
  UINT32 Attributes;
  UINT16 Size;
  std::vector<UINT8> Edit;   // what the questions show and change
  std::vector<UINT8> Saved;  // what the driver (or the variable) holds
};

// A condition of an enclosing scope: its kind and the expression's opcodes [Begin, End).
struct FB_CONDITION {
  UINT8 OpCode;  // SUPPRESS_IF, GRAY_OUT_IF or DISABLE_IF
  size_t Begin;
  size_t End;
};

// A check of a question: INCONSISTENT_IF, NO_SUBMIT_IF or WARNING_IF at Offset.
struct FB_CHECK {
  UINT8 OpCode;
  size_t Offset;
  size_t Begin;
  size_t End;
};

struct FB_DEFAULT {
  UINT16 DefaultId;
  UINT8 Type;
  UINT64 Value;
};

struct FB_OPTION {
  size_t Offset;  // the ONE_OF_OPTION opcode
  std::vector<FB_CONDITION> Conditions;
};

struct FB_STATEMENT {
  size_t Offset;  // the opcode
  UINT8 OpCode;
  int Parent;     // index of the enclosing statement in the form, or -1
  std::vector<FB_CONDITION> Conditions;  // of every enclosing scope, outermost first
  bool Locked = false;
  // Questions.
  bool IsQuestion = false;
  UINT16 QuestionId = 0;
  UINT16 VarStoreId = 0;
  UINT16 VarOffset = 0;
  UINT8 Flags = 0;
  UINT16 Width = 0;      // bytes of its value in its store
  UINT8 ValueType = EFI_IFR_TYPE_UNDEFINED;
  UINT8 RefreshInterval = 0;
  std::vector<FB_OPTION> Options;
  std::vector<FB_CHECK> Checks;
  std::vector<FB_DEFAULT> Defaults;
};

struct FB_FORM {
  UINT16 Id;
  UINT16 Title;
  size_t Offset;
  bool Modal = false;
  std::vector<FB_STATEMENT> Statements;  // in package order
};

struct FB_FORMSET {
  std::vector<UINT8> Package;  // the forms package, header included
  size_t Offset;               // the FORM_SET opcode
  EFI_GUID Guid;
  UINT16 Title;
  UINT16 Help;
  std::vector<EFI_GUID> Classes;
  std::vector<FB_STORE> Stores;
  std::vector<UINT16> DefaultIds;
  std::vector<FB_FORM> Forms;
  std::vector<size_t> OutOfForm;  // opcodes outside every form, the FORM_SET first
};

// Checks a forms package whole (every opcode at least 2 bytes long and inside the package,
// scopes closed, gotos to forms of their form set, expressions of opcodes the browser
// evaluates) and reads the form set Guid (NULL: the first) from it.  EFI_NOT_FOUND when the
// package holds no such form set; EFI_INVALID_PARAMETER with *Error saying why when it is
// malformed.
EFI_STATUS ParseFormSet(const UINT8 *Package, size_t Size, const EFI_GUID *Guid, FB_FORMSET *FormSet,
                        std::string *Error);

// Whether an opcode belongs to an expression (and the browser evaluates it).
bool IsExpressionOpCode(UINT8 OpCode);

// The little-endian number of Size bytes at Bytes.
UINT64 ReadLe(const UINT8 *Bytes, size_t Size);
