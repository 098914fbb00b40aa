// SendForm and BrowserCallback: one session per SendForm (sessions nest when a callback calls
// SendForm again), each showing one form set, form by form, through the display engine.
#include "FormBrowser.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/FormDisplay.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Expression.h"
#include "FormSet.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Hii/ConfigString.h"
#include "Platform/Hii/Hii.h"

namespace {

// A browser status outside the engine's table: shown with its ErrorText.
constexpr UINT32 kBrowserError = 0x8000000C;

// A key that the extras protocol registered. Help is a copy of the caller's text, so the caller's
// buffer need not outlive AddHotKey.
struct HOT_KEY {
  EFI_INPUT_KEY Key;
  UINT32 Action;
  UINT16 DefaultId;
  std::u16string Help;
};

struct SESSION;

// State that outlives a single session: hot keys, settings and the pending reset, plus the stack
// of running sessions. PlatformInstallFormBrowser puts all of it back to these defaults.
struct BROWSER {
  std::vector<HOT_KEY> HotKeys;
  // The pointers do not own. The sessions are locals of SendForm and FollowReference, and
  // RunSession pushes and pops them in strict nesting order.
  std::vector<SESSION *> Sessions;  // innermost last
  // Stays set across sessions until ClearResetRequired or a new install clears it.
  bool ResetRequired = false;
  BROWSER_SETTING_SCOPE Scope = BROWSER_SCOPE_FORMSET;
  VOID(EFIAPI *ExitHandler)() = nullptr;
  EFI_HANDLE NotifyHandle = nullptr;
};

// The state is created on first use, so no order of static initialization matters.
BROWSER &Browser() {
  static BROWSER State;
  return State;
}

// An empty list is a head that points at itself both ways. The head therefore must not be moved or
// copied once it is initialized, or the links would still lead to the old address.
void ListInit(LIST_LINK *Head) { Head->ForwardLink = Head->BackLink = Head; }
// Inserts before the head, which is the tail of a circular list. The old tail is read through
// Head->BackLink twice before the last line overwrites it. Appending A to an empty list leaves the
// head's two links at A and both links of A at the head.
void ListAppend(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing() { return PlatformHiiConfigRouting(); }

std::u16string TextOf(const CHAR16 *Text) { return Text != nullptr ? std::u16string(Text) : std::u16string(); }

// The view records of one FormDisplay call; rebuilt for every call.
struct VIEW {
  // Holds list heads that link to their own addresses, so the VIEW is built in place behind a
  // unique_ptr and is not moved.
  FORM_VIEW_DATA Data;
  // Deques rather than vectors: records are linked and pointed to while more are appended, and
  // appending to a deque leaves the addresses of existing elements valid. The same holds for the
  // other deques here.
  std::deque<FORM_STATEMENT_VIEW> Statements;
  // Leads from a record the engine hands back to a position in the current form's statement list.
  // BuildView also uses -2, for the opcode of a failed check.
  std::map<const FORM_STATEMENT_VIEW *, int> Index;  // statement of the form; -1 for out-of-form
  std::deque<FORM_QUESTION_CHOICE> Choices;
  std::deque<FORM_HOT_KEY_ENTRY> Keys;
  std::deque<EFI_INPUT_KEY> KeyCopies;
  std::deque<std::u16string> Texts;
  std::deque<std::vector<UINT8>> Buffers;
  EFI_SCREEN_DESCRIPTOR Screen;
};

// Everything one running form set needs. It has to stay at one address while RunSession is active:
// the session stack and the refresh timer's context both hold pointers to it.
struct SESSION {
  EFI_HII_HANDLE Handle = nullptr;
  FB_FORMSET Set;
  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = nullptr;
  std::vector<UINT8> Path;
  // Keyed by question id and separate from the stores, so these values survive Reread. Discard and
  // Changed look at the stores alone and do not cover them.
  std::map<UINT16, std::vector<UINT8>> Local;  // values of questions without a store
  // Lets PutText change a string already made for a question instead of adding a new one for each
  // view. Key 0 is shared by the passwords that are handed to a driver.
  std::map<UINT16, EFI_STRING_ID> TextIds;     // strings that show string questions' values
  // Entering a reference pushes, leaving pops; an empty stack ends the session.
  std::vector<UINT16> Forms;                   // the form stack; the current form last
  UINT16 Highlight = 0;                        // question to highlight next
  // Set by PackageNotify and consumed at the top of RunSession's loop, where no reference into Set
  // is in use any more.
  bool Dirty = false;                          // the package changed under the browser
  bool Exit = false;
  // Carried out by RunSession after its display loop, not at the moment of the change.
  bool ReconnectRequired = false;
  // What SendForm reports to its caller at the end. Only a reset is recorded here; the other
  // requests are carried out inside the session.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_EVENT RefreshEvent = nullptr;
  EFI_EVENT RefreshTimer = nullptr;
  const EFI_SCREEN_DESCRIPTOR *Screen = nullptr;
  FORM_DISPLAY_PROTOCOL *Engine = nullptr;
  // A status to show with the next form: its value, the check opcode, or a text.
  UINT32 Status = 0;
  // Offset of the check's opcode in the form package; 0 means that the status belongs to no
  // opcode.
  size_t StatusOpCode = 0;
  std::u16string StatusText;
  // Must live at least until Act has finished, since the engine's result points into its records.
  // BuildView replaces it in the next round.
  std::unique_ptr<VIEW> View;
};

// ---- The form set and its values --------------------------------------------------------------

FB_FORM *FindForm(SESSION &S, UINT16 Id) {
  for (FB_FORM &Form : S.Set.Forms) {
    if (Form.Id == Id) {
      return &Form;
    }
  }
  return nullptr;
}

// Looked up by id each time instead of being kept as a pointer, because Reread replaces the forms.
// NULL also when a reread form set no longer has the form.
FB_FORM *CurrentForm(SESSION &S) { return S.Forms.empty() ? nullptr : FindForm(S, S.Forms.back()); }

FB_STORE *FindStore(SESSION &S, UINT16 Id) {
  for (FB_STORE &Store : S.Set.Stores) {
    if (Store.Id == Id) {
      return &Store;
    }
  }
  return nullptr;
}

// Every question of the form set, form by form.
template <typename VISIT> void ForEachQuestion(SESSION &S, VISIT Visit) {
  for (FB_FORM &Form : S.Set.Forms) {
    for (FB_STATEMENT &Statement : Form.Statements) {
      if (Statement.IsQuestion) {
        Visit(Statement);
      }
    }
  }
}

const FB_STATEMENT *FindQuestion(SESSION &S, UINT16 Id) {
  const FB_STATEMENT *Found = nullptr;
  // The first question with the id wins. The visit cannot stop early, so later matches are passed
  // over by the test for NULL.
  ForEachQuestion(S, [&](FB_STATEMENT &Q) {
    if (Found == nullptr && Q.QuestionId == Id) {
      Found = &Q;
    }
  });
  return Found;
}

// The bytes that hold a question's value: its store's edit copy or the browser's own.
UINT8 *ValueBytes(SESSION &S, const FB_STATEMENT &Q) {
  // Name/value stores hold no block that an offset could point into, so their questions fall
  // through to the browser's own bytes, as do questions without a store.
  FB_STORE *Store = Q.VarStoreId != 0 ? FindStore(S, Q.VarStoreId) : nullptr;
  if (Store != nullptr && Store->Kind != EFI_IFR_VARSTORE_NAME_VALUE_OP) {
    return Store->Edit.data() + Q.VarOffset;
  }
  std::vector<UINT8> &Local = S.Local[Q.QuestionId];
  // Created at the first access: zeros, except that a date or time starts from the clock. Later
  // calls find the size right and keep the value, so it does not follow the clock by itself.
  if (Local.size() < Q.Width) {
    Local.resize(Q.Width, 0);
    if (Q.OpCode == EFI_IFR_DATE_OP || Q.OpCode == EFI_IFR_TIME_OP) {
      EFI_TIME Now{};
      if (!EFI_ERROR(PlatformRuntimeServices()->GetTime(&Now, nullptr))) {
        if (Q.OpCode == EFI_IFR_DATE_OP) {
          const UINT8 Date[4] = {static_cast<UINT8>(Now.Year), static_cast<UINT8>(Now.Year >> 8), Now.Month, Now.Day};
          std::memcpy(Local.data(), Date, 4);
        } else {
          const UINT8 Time[3] = {Now.Hour, Now.Minute, Now.Second};
          std::memcpy(Local.data(), Time, 3);
        }
      }
    }
  }
  return Local.data();
}

// Reads CHAR16 units, low byte first, up to a zero or the end of the field. A full field needs no
// terminator, and an odd last byte is ignored: a Width of 5 gives at most 2 characters.
std::u16string StringValue(const UINT8 *Bytes, size_t Width) {
  std::u16string Text;
  for (size_t Index = 0; Index + 1 < Width + 1 && 2 * Index + 1 < Width; Index++) {
    const CHAR16 Char = static_cast<CHAR16>(Bytes[2 * Index] | Bytes[2 * Index + 1] << 8);
    if (Char == 0) {
      break;
    }
    Text.push_back(Char);
  }
  return Text;
}

// Reads the edit copy, not the saved one, so that conditions and checks see changes that are not
// submitted yet. Value types not listed stay undefined, and a condition on them does not hold.
FB_VALUE QuestionValue(SESSION &S, const FB_STATEMENT &Q) {
  FB_VALUE Value;
  const UINT8 *Bytes = ValueBytes(S, Q);
  switch (Q.ValueType) {
    case EFI_IFR_TYPE_BOOLEAN:
      Value.Kind = FB_VALUE::KIND::Boolean;
      // Any nonzero byte counts as TRUE and becomes exactly 1, so that comparing it with TRUE
      // works.
      Value.Number = Bytes[0] != 0;
      break;
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_NUM_SIZE_32:
    case EFI_IFR_TYPE_NUM_SIZE_64:
    case EFI_IFR_TYPE_DATE:
    case EFI_IFR_TYPE_TIME:
      Value.Kind = FB_VALUE::KIND::Number;
      Value.Number = ReadLe(Bytes, Q.Width);
      break;
    case EFI_IFR_TYPE_STRING:
      Value.Kind = FB_VALUE::KIND::String;
      Value.Text = StringValue(Bytes, Q.Width);
      break;
    case EFI_IFR_TYPE_BUFFER:
      Value.Kind = FB_VALUE::KIND::Buffer;
      Value.Bytes.assign(Bytes, Bytes + Q.Width);
      break;
    default:
      break;
  }
  return Value;
}

// Evaluates an expression of the form set; a malformed one leaves a status for the next form.
bool Holds(SESSION &S, size_t Begin, size_t End, UINT16 This) {
  FB_VALUE Result;
  std::string Error;
  // The callback reads values from this session's edit copies. A question id unknown to the form
  // set returns false, which the evaluator turns into an undefined value.
  const bool Evaluated = EvaluateExpression(
      S.Set.Package, Begin, End, This,
      [&](UINT16 Id, FB_VALUE *Value) {
        const FB_STATEMENT *Q = FindQuestion(S, Id);
        if (Q == nullptr) {
          return false;
        }
        *Value = QuestionValue(S, *Q);
        return true;
      },
      &Result, &Error);
  if (!Evaluated) {
    // The evaluator's message is widened character by character for the display. The condition
    // then counts as not holding, so a malformed suppress-if leaves its statement visible along
    // with the error.
    S.Status = kBrowserError;
    S.StatusOpCode = 0;
    S.StatusText = std::u16string(Error.begin(), Error.end());
    return false;
  }
  return IsTrue(Result);
}

// Whether any condition of kind OpCode in the list holds.
bool AnyHolds(SESSION &S, const std::vector<FB_CONDITION> &Conditions, UINT8 OpCode, UINT16 This) {
  for (const FB_CONDITION &Condition : Conditions) {
    // The kind is tested first, so expressions of other kinds are not evaluated. Evaluation stops
    // at the first condition that holds.
    if (Condition.OpCode == OpCode && Holds(S, Condition.Begin, Condition.End, This)) {
      return true;
    }
  }
  return false;
}

// Suppressed and disabled statements are treated alike: both are left out of the view and out of
// the submit checks.
bool Hidden(SESSION &S, const std::vector<FB_CONDITION> &Conditions, UINT16 This) {
  return AnyHolds(S, Conditions, EFI_IFR_SUPPRESS_IF_OP, This) || AnyHolds(S, Conditions, EFI_IFR_DISABLE_IF_OP, This);
}

// Compares contents rather than keeping a flag, so a value changed and then changed back counts as
// unchanged.
bool Changed(SESSION &S) {
  for (const FB_STORE &Store : S.Set.Stores) {
    if (Store.Edit != Store.Saved) {
      return true;
    }
  }
  return false;
}

// ---- Stores through routing and variables ---------------------------------------------------

std::u16string StoreHeader(SESSION &S, const FB_STORE &Store) {
  // The header names the store by GUID, name and the driver's device path. With no device path
  // found by Attach, the path part is built from zero bytes.
  return BuildConfigHeader(Store.Guid, Store.Name, S.Path.data(), S.Path.size());
}

void FreeString(EFI_STRING Text) {
  if (Text != nullptr) {
    PlatformBootServices()->FreePool(Text);
  }
}

// Saved is replaced after a successful read and otherwise keeps what it held. Edit is then set
// equal to it, so a freshly loaded store has no changes to submit.
void LoadStore(SESSION &S, FB_STORE &Store) {
  if (Store.Kind == EFI_IFR_VARSTORE_EFI_OP) {
    std::vector<UINT8> Data(Store.Size, 0);
    UINTN Size = Data.size();
    UINT32 Attributes = 0;
    std::u16string Name = Store.Name;
    // Data starts as zeros, so a variable shorter than the store leaves zeros behind its end. One
    // that is longer fails with EFI_BUFFER_TOO_SMALL and leaves Saved as it was.
    if (PlatformRuntimeServices()->GetVariable(Name.data(), &Store.Guid, &Attributes, &Size, Data.data()) ==
        EFI_SUCCESS) {
      Store.Saved = Data;
    }
  } else if (Store.Kind == EFI_IFR_VARSTORE_OP && S.Access != nullptr) {
    const std::u16string Request = StoreHeader(S, Store);
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    if (!EFI_ERROR(Routing()->ExtractConfig(Routing(), Request.c_str(), &Progress, &Results))) {
      // Converting into a copy of Saved keeps the bytes that the driver's answer does not cover,
      // and a failed conversion leaves Saved untouched.
      std::vector<UINT8> Block = Store.Saved;
      UINTN Size = Block.size();
      if (!EFI_ERROR(Routing()->ConfigToBlock(Routing(), Results, Block.data(), &Size, &Progress))) {
        Store.Saved = Block;
      }
    }
    FreeString(Results);
  }
  Store.Edit = Store.Saved;
}

// Writes a changed store back; false when the driver or the variable refused it.
bool SaveStore(SESSION &S, FB_STORE &Store) {
  // An unchanged store succeeds at once: nothing is written and the driver is not called. This is
  // why Submit can hand over each store without checking.
  if (Store.Edit == Store.Saved) {
    return true;
  }
  if (Store.Kind == EFI_IFR_VARSTORE_EFI_OP) {
    std::u16string Name = Store.Name;
    if (EFI_ERROR(PlatformRuntimeServices()->SetVariable(Name.data(), &Store.Guid, Store.Attributes,
                                                         Store.Edit.size(), Store.Edit.data()))) {
      return false;
    }
  } else if (Store.Kind == EFI_IFR_VARSTORE_OP) {
    if (S.Access == nullptr) {
      return false;
    }
    char Width[16];
    // The width is hexadecimal without a prefix, as configuration strings require. A store of 300
    // bytes gives "&OFFSET=0&WIDTH=12c", which covers the whole block.
    std::snprintf(Width, sizeof(Width), "%x", static_cast<unsigned>(Store.Size));
    std::u16string Full = StoreHeader(S, Store) + u"&OFFSET=0&WIDTH=";
    Full.append(Width, Width + std::strlen(Width));
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    if (EFI_ERROR(Routing()->BlockToConfig(Routing(), Full.c_str(), Store.Edit.data(), Store.Edit.size(), &Config,
                                           &Progress))) {
      return false;
    }
    const EFI_STATUS Status = Routing()->RouteConfig(Routing(), Config, &Progress);
    FreeString(Config);
    if (EFI_ERROR(Status)) {
      return false;
    }
  } else {
    return false;
  }
  // Reached only after the write succeeded. On a refusal Saved keeps the old bytes, so the store
  // still counts as changed and can be submitted again or discarded.
  Store.Saved = Store.Edit;
  return true;
}

// ---- Callbacks ----------------------------------------------------------------------------------

void Leave(SESSION &S);
bool Submit(SESSION &S);
void Discard(SESSION &S);

// The actions a callback asks for, carried out once the callback has returned.
void Request(SESSION &S, EFI_BROWSER_ACTION_REQUEST Request) {
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      // A reset is recorded twice: for the browser, where IsResetRequired reports it, and for this
      // session, whose caller receives it from SendForm.
      Browser().ResetRequired = true;
      S.Request = EFI_BROWSER_ACTION_REQUEST_RESET;
      S.Exit = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
    case EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY:
      Submit(S);
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      // Dropping the changes first makes this an exit without saving and without a question to the
      // user.
      Discard(S);
      S.Exit = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      // A refused submit keeps the form open, so that the status it left can be shown there.
      if (Submit(S)) {
        Leave(S);
      }
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      Discard(S);
      Leave(S);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD:
      Discard(S);
      break;
    case EFI_BROWSER_ACTION_REQUEST_RECONNECT:
      // Deferred to the end of RunSession: disconnecting the driver here could remove the protocol
      // whose callback has just run.
      S.ReconnectRequired = true;
      break;
    default:
      break;
  }
}

// A string of the form set's package list in each of its languages, made once per question
// and changed afterwards; 0 when the list has no languages.
EFI_STRING_ID PutText(SESSION &S, UINT16 Key, const std::u16string &Text) {
  EFI_HII_STRING_PROTOCOL *Strings = PlatformHiiString();
  UINTN Size = 0;
  CHAR8 Probe = 0;
  // The first call offers no room and learns the size. Any answer other than EFI_BUFFER_TOO_SMALL
  // means that there is no language list to work with.
  if (Strings->GetLanguages(Strings, S.Handle, &Probe, &Size) != EFI_BUFFER_TOO_SMALL) {
    return 0;
  }
  std::string Languages(Size, 0);
  if (EFI_ERROR(Strings->GetLanguages(Strings, S.Handle, Languages.data(), &Size))) {
    return 0;
  }
  // Drops the terminator that Size counted, so that the last language is cut at its real end.
  Languages.resize(std::strlen(Languages.c_str()));
  // A reference into the map: the id that NewString stores stays there for the next call with this
  // Key.
  EFI_STRING_ID &Id = S.TextIds[Key];
  for (size_t Start = 0; Start < Languages.size();) {
    // Takes one language at a time. In "en-US;fr-FR" the first round ends at 5 and continues at 6;
    // the second finds no separator and ends at 11.
    const size_t End = std::min(Languages.find(';', Start), Languages.size());
    const std::string Language = Languages.substr(Start, End - Start);
    Start = End + 1;
    if (Id == 0) {
      // The first language creates the string and its id, and the others then attach their text to
      // that id. A failure puts Id back to 0, so the next call tries again.
      if (EFI_ERROR(Strings->NewString(Strings, S.Handle, &Id, Language.c_str(), nullptr, Text.c_str(), nullptr))) {
        Id = 0;
        return 0;
      }
    } else {
      Strings->SetString(Strings, S.Handle, Id, Language.c_str(), Text.c_str(), nullptr);
    }
  }
  return Id;
}

std::u16string GetText(SESSION &S, EFI_STRING_ID Id) {
  EFI_HII_STRING_PROTOCOL *Strings = PlatformHiiString();
  UINTN Size = 0;
  CHAR8 Languages[64] = {};
  UINTN LanguagesSize = sizeof(Languages);
  if (EFI_ERROR(Strings->GetLanguages(Strings, S.Handle, Languages, &LanguagesSize))) {
    return u"";
  }
  std::string First(Languages);
  // The first language of the list is the one used. PutText writes the same text in each language,
  // so for its strings the choice makes no difference.
  First = First.substr(0, First.find(';'));
  if (Strings->GetString(Strings, First.c_str(), S.Handle, Id, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return u"";
  }
  // Size is in bytes. One extra element of zero guarantees a terminator for the conversion to a
  // string on return.
  std::vector<CHAR16> Buffer(Size / sizeof(CHAR16) + 1, 0);
  if (EFI_ERROR(Strings->GetString(Strings, First.c_str(), S.Handle, Id, Buffer.data(), &Size, nullptr))) {
    return u"";
  }
  return Buffer.data();
}

// The value a callback receives for a question: numbers and the like in place, a string by
// the id of a string holding it, a buffer as its bytes.
struct CALLBACK_VALUE {
  // The address of this member is what Pointer returns for values other than buffers, so the
  // CALLBACK_VALUE must outlive the driver's use of the pointer.
  EFI_IFR_TYPE_VALUE Value;
  std::vector<UINT8> Buffer;
  EFI_IFR_TYPE_VALUE *Pointer() {
    return Buffer.empty() ? &Value : reinterpret_cast<EFI_IFR_TYPE_VALUE *>(Buffer.data());
  }
};

CALLBACK_VALUE CallbackValue(SESSION &S, const FB_STATEMENT &Q) {
  CALLBACK_VALUE Out;
  std::memset(&Out.Value, 0, sizeof(Out.Value));
  if (Q.ValueType == EFI_IFR_TYPE_BUFFER) {
    Out.Buffer.assign(ValueBytes(S, Q), ValueBytes(S, Q) + Q.Width);
    // Padded with zeros to at least the size of the union, because the driver receives the bytes
    // through a pointer to that union type.
    Out.Buffer.resize(std::max<size_t>(Out.Buffer.size(), sizeof(EFI_IFR_TYPE_VALUE)), 0);
  } else if (Q.ValueType == EFI_IFR_TYPE_STRING) {
    // Password text is not put into the string database; the driver gets string id 0 here.
    Out.Value.string = Q.OpCode == EFI_IFR_PASSWORD_OP ? 0 : PutText(S, Q.QuestionId, StringValue(ValueBytes(S, Q), Q.Width));
  } else if (Q.ValueType == EFI_IFR_TYPE_ACTION) {
    // An action has no stored value. Its configuration string id follows the 2-byte opcode header
    // and the 11-byte question header, hence offset 13.
    Out.Value.string = static_cast<EFI_STRING_ID>(ReadLe(&S.Set.Package[Q.Offset + 13], 2));
  } else if (Q.Width != 0 && Q.Width <= sizeof(Out.Value)) {
    std::memcpy(&Out.Value, ValueBytes(S, Q), Q.Width);
  }
  return Out;
}

// Calls the driver's callback for a question that asks for callbacks; EFI_UNSUPPORTED when it
// does not.  The action it requests is carried out afterwards.
EFI_STATUS Callback(SESSION &S, EFI_BROWSER_ACTION Action, UINT16 QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value) {
  // The callers that change a value or follow a reference take EFI_UNSUPPORTED as no objection, so
  // a form set without this protocol still works.
  if (S.Access == nullptr) {
    return EFI_UNSUPPORTED;
  }
  EFI_BROWSER_ACTION_REQUEST Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Status = S.Access->Callback(S.Access, Action, QuestionId, Type, Value, &Asked);
  // The request of a failed callback is ignored. Note that Request can submit, leave the form or
  // end the session, so a caller must expect S to have changed afterwards.
  if (!EFI_ERROR(Status)) {
    Request(S, Asked);
  }
  return Status;
}

// Calls Action for each callback question of the form (or of the whole form set).  Questions
// are looked up again after each call: a callback may change the package under the browser.
void CallbackAll(SESSION &S, EFI_BROWSER_ACTION Action, const FB_FORM *Only) {
  // The ids are collected before the first call, so the loops over forms and statements are
  // finished when a callback starts changing things.
  std::vector<UINT16> Ids;
  for (FB_FORM &Form : S.Set.Forms) {
    if (Only != nullptr && Form.Id != Only->Id) {
      continue;
    }
    for (const FB_STATEMENT &Q : Form.Statements) {
      if (Q.IsQuestion && (Q.Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
        Ids.push_back(Q.QuestionId);
      }
    }
  }
  for (UINT16 Id : Ids) {
    const FB_STATEMENT *Q = FindQuestion(S, Id);
    // A question that has gone is passed over, and once a callback has ended the session the
    // remaining ones are not called.
    if (Q == nullptr || S.Exit) {
      continue;
    }
    const FB_STATEMENT Copy = *Q;
    CALLBACK_VALUE Value = CallbackValue(S, Copy);
    const EFI_STATUS Status = Callback(S, Action, Id, Copy.ValueType, Value.Pointer());
    // A retrieve may hand back the value to show.
    if (Action == EFI_BROWSER_ACTION_RETRIEVE && !EFI_ERROR(Status) && Copy.Width != 0 &&
        Copy.ValueType <= EFI_IFR_TYPE_DATE && FindQuestion(S, Id) != nullptr) {
      // Limited to numbers, booleans, times and dates, whose bytes are in the value itself; a
      // string would come back as an id. The question is looked up again because the callback has
      // run in between.
      std::memcpy(ValueBytes(S, *FindQuestion(S, Id)), Value.Pointer(), Copy.Width);
    }
  }
}

// ---- Actions ------------------------------------------------------------------------------------

void Discard(SESSION &S) {
  // Nothing is reread from the driver or the variable: Saved already holds the last state loaded
  // or written.
  for (FB_STORE &Store : S.Set.Stores) {
    Store.Edit = Store.Saved;
  }
}

void LoadDefaults(SESSION &S, UINT16 DefaultId) {
  ForEachQuestion(S, [&](FB_STATEMENT &Q) {
    const FB_DEFAULT *Found = nullptr;
    for (const FB_DEFAULT &Default : Q.Defaults) {
      // With several defaults of the same id the last one wins, since the loop does not stop at a
      // match.
      if (Default.DefaultId == DefaultId) {
        Found = &Default;
      }
    }
    if (Found != nullptr && Q.Width != 0 && Q.Width <= 8) {
      UINT8 *Bytes = ValueBytes(S, Q);
      for (UINT16 Index = 0; Index < Q.Width; Index++) {
        // Writes the lowest byte first: a default of 0x1234 in a field of Width 2 becomes 0x34,
        // 0x12. It changes the edit copy alone, so a store sees the defaults at the next submit.
        Bytes[Index] = static_cast<UINT8>(Found->Value >> (8 * Index));
      }
    }
  });
}

// Runs in a fixed order: checks, then collecting the consequences of the changes, then writing,
// then telling the driver. A refused check stops it before any store is written.
bool Submit(SESSION &S) {
  // Every no-submit-if of a question the user can reach must be false.
  bool Refused = false;
  ForEachQuestion(S, [&](FB_STATEMENT &Q) {
    // Hidden questions are skipped, as the user could not correct a value that is not shown. The
    // lambda cannot end the visit, so Refused makes the remaining calls return at once.
    if (Refused || Hidden(S, Q.Conditions, Q.QuestionId)) {
      return;
    }
    for (const FB_CHECK &Check : Q.Checks) {
      if (Check.OpCode == EFI_IFR_NO_SUBMIT_IF_OP && Holds(S, Check.Begin, Check.End, Q.QuestionId)) {
        S.Status = BROWSER_NO_SUBMIT_IF;
        S.StatusOpCode = Check.Offset;
        S.Highlight = Q.QuestionId;
        Refused = true;
        return;
      }
    }
  });
  if (Refused) {
    return false;
  }
  // What a saved change asks of the platform.
  ForEachQuestion(S, [&](FB_STATEMENT &Q) {
    // This has to come before SaveStore, which makes Saved equal to Edit and so erases the
    // difference tested here.
    FB_STORE *Store = Q.VarStoreId != 0 ? FindStore(S, Q.VarStoreId) : nullptr;
    if (Store == nullptr || Store->Kind == EFI_IFR_VARSTORE_NAME_VALUE_OP || Q.Width == 0 ||
        std::memcmp(&Store->Edit[Q.VarOffset], &Store->Saved[Q.VarOffset], Q.Width) == 0) {
      return;
    }
    // OR keeps a requirement raised by an earlier question or session. Only questions whose own
    // bytes changed count, not everything in a changed store.
    Browser().ResetRequired |= (Q.Flags & EFI_IFR_FLAG_RESET_REQUIRED) != 0;
    S.ReconnectRequired |= (Q.Flags & EFI_IFR_FLAG_RECONNECT_REQUIRED) != 0;
  });
  for (FB_STORE &Store : S.Set.Stores) {
    // Stores are written one after another and the first failure stops the rest. Those already
    // written stay written and no longer differ; the failed one keeps its changes.
    if (!SaveStore(S, Store)) {
      S.Status = BROWSER_SAVE_FAILED;
      S.StatusOpCode = 0;
      return false;
    }
  }
  CallbackAll(S, EFI_BROWSER_ACTION_SUBMITTED, nullptr);
  return true;
}

void ArmRefresh(SESSION &S);

void EnterForm(SESSION &S, UINT16 FormId) {
  // Pushed before the callbacks, so that a driver asking for the current form, or requesting to
  // leave it, gets this one. Opening is announced before values are retrieved.
  S.Forms.push_back(FormId);
  CallbackAll(S, EFI_BROWSER_ACTION_FORM_OPEN, FindForm(S, FormId));
  CallbackAll(S, EFI_BROWSER_ACTION_RETRIEVE, FindForm(S, FormId));
  ArmRefresh(S);
}

// Leaves the current form; leaving the first one ends the session.
void Leave(SESSION &S) {
  if (S.Forms.empty()) {
    S.Exit = true;
    return;
  }
  const UINT16 Id = S.Forms.back();
  CallbackAll(S, EFI_BROWSER_ACTION_FORM_CLOSE, FindForm(S, Id));
  // The close callback may itself have left the form through its request. Without this check the
  // form below it would be popped as well.
  if (!S.Forms.empty() && S.Forms.back() == Id) {
    S.Forms.pop_back();
  }
  if (S.Forms.empty()) {
    S.Exit = true;
  } else {
    ArmRefresh(S);
  }
}

// Refresh intervals of the current form's questions signal the refresh event.
void EFIAPI RefreshTick(EFI_EVENT Event, VOID *Context) {
  // The engine waits on the refresh event, not on the timer. The context pointer stays valid
  // because RunSession closes the timer before the session goes away.
  PlatformBootServices()->SignalEvent(static_cast<SESSION *>(Context)->RefreshEvent);
}

void ArmRefresh(SESSION &S) {
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  // Intervals belong to a form, so the timer of the form shown before must go, even when the new
  // form needs none.
  if (S.RefreshTimer != nullptr) {
    Bs->CloseEvent(S.RefreshTimer);
    S.RefreshTimer = nullptr;
  }
  const FB_FORM *Form = CurrentForm(S);
  UINT8 Interval = 0;
  for (const FB_STATEMENT &Q : Form != nullptr ? Form->Statements : std::vector<FB_STATEMENT>{}) {
    // 0 means that the statement asks for no refresh, and the shortest of the others serves the
    // whole form: 5, 0 and 2 give 2 seconds.
    if (Q.RefreshInterval != 0 && (Interval == 0 || Q.RefreshInterval < Interval)) {
      Interval = Q.RefreshInterval;
    }
  }
  if (Interval != 0 && !EFI_ERROR(Bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RefreshTick, &S,
                                                  &S.RefreshTimer))) {
    // The timer counts in units of 100 ns, so one second is 10000000; an interval of 3 gives
    // 30000000. The cast makes the product 64 bits wide.
    Bs->SetTimer(S.RefreshTimer, TimerPeriodic, static_cast<UINT64>(Interval) * 10000000);
  }
}

// ---- Reading the form set -------------------------------------------------------------------

// The forms packages of a package list, exported from the database.
std::vector<std::vector<UINT8>> FormsPackages(EFI_HII_HANDLE Handle) {
  EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
  UINTN Size = 0;
  std::vector<std::vector<UINT8>> Out;
  // With a Size of 0 the call can only report the size it needs; any other status means there is
  // nothing to export.
  if (Db->ExportPackageLists(Db, Handle, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return Out;
  }
  std::vector<UINT8> List(Size);
  if (EFI_ERROR(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())))) {
    return Out;
  }
  // The database checked each package's length when it took the list.
  for (size_t Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER); Offset + 4 <= List.size();) {
    // A package header packs the length into the low 24 bits and the type into the high 8. For
    // example 0x02000120 is type 2 with 0x120 bytes, header included.
    const UINT32 Header = static_cast<UINT32>(ReadLe(&List[Offset], 4));
    const size_t Length = Header & 0xFFFFFF;
    // A length below 4 would not even cover the header and could stop the walk from advancing; one
    // beyond the rest would read past the list. Either ends the walk, as the end package does.
    if (Length < 4 || Length > List.size() - Offset || (Header >> 24) == EFI_HII_PACKAGE_END) {
      break;
    }
    if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
      Out.emplace_back(List.begin() + static_cast<ptrdiff_t>(Offset),
                       List.begin() + static_cast<ptrdiff_t>(Offset + Length));
    }
    Offset += Length;
  }
  return Out;
}

// The form set Guid (NULL: the first) of the package list.
EFI_STATUS ReadFormSet(EFI_HII_HANDLE Handle, const EFI_GUID *Guid, FB_FORMSET *Set, std::string *Error) {
  for (const std::vector<UINT8> &Package : FormsPackages(Handle)) {
    const EFI_STATUS Status = ParseFormSet(Package.data(), Package.size(), Guid, Set, Error);
    // Only "not in this package" moves on to the next one. A parse error is returned as it is, so
    // that a malformed package gets reported instead of looking absent.
    if (Status != EFI_NOT_FOUND) {
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}

void Attach(SESSION &S) {
  EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  // The old values are cleared first, so a package list without a driver handle leaves no access
  // protocol and an empty path. LoadStore and SaveStore test Access for this.
  S.DriverHandle = nullptr;
  S.Access = nullptr;
  S.Path.clear();
  if (EFI_ERROR(Db->GetPackageListHandle(Db, S.Handle, &S.DriverHandle)) || S.DriverHandle == nullptr) {
    return;
  }
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Bs->HandleProtocol(S.DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
    S.Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
  }
  if (!EFI_ERROR(Bs->HandleProtocol(S.DriverHandle, &gEfiDevicePathProtocolGuid, &Interface))) {
    const auto *Path = static_cast<const UINT8 *>(Interface);
    // The path is copied, so StoreHeader does not depend on the driver keeping its protocol
    // installed.
    S.Path.assign(Path, Path + PlatformDevicePathSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface)));
  }
}

// After a callback changed the package: the form set read again, the edit copies of the
// stores it still has kept.
void Reread(SESSION &S) {
  S.Dirty = false;
  FB_FORMSET Fresh;
  std::string Error;
  // Parsed into a separate form set, so on failure the session still has its old one. Exit
  // together with a status makes RunSession show the message once and then stop.
  const EFI_STATUS Status = ReadFormSet(S.Handle, &S.Set.Guid, &Fresh, &Error);
  if (EFI_ERROR(Status)) {
    S.Status = Status == EFI_NOT_FOUND ? BROWSER_FORM_NOT_FOUND : kBrowserError;
    S.StatusOpCode = 0;
    S.StatusText = std::u16string(Error.begin(), Error.end());
    S.Exit = true;
    return;
  }
  for (FB_STORE &Store : Fresh.Stores) {
    bool Kept = false;
    for (const FB_STORE &Old : S.Set.Stores) {
      // A store is recognised by kind, name, GUID and size, not by its id, which may be numbered
      // anew in the changed package. A different size means a different layout, so such a store is
      // loaded afresh.
      if (Old.Kind == Store.Kind && Old.Name == Store.Name && PlatformSameGuid(&Old.Guid, &Store.Guid) &&
          Old.Size == Store.Size) {
        Store.Edit = Old.Edit;
        Store.Saved = Old.Saved;
        Kept = true;
      }
    }
    if (!Kept) {
      LoadStore(S, Store);
    }
  }
  // From here on references to the old statements are invalid. RunSession therefore calls Reread
  // before it builds a view, and not from within a callback.
  S.Set = std::move(Fresh);
}

EFI_STATUS EFIAPI PackageNotify(UINT8 PackageType, const EFI_GUID *PackageGuid, const EFI_HII_PACKAGE_HEADER *Package,
                                EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  for (SESSION *S : Browser().Sessions) {
    if (S->Handle == Handle) {
      // The package is only marked. This notification can arrive while a callback of the same
      // session is running, when code further up still holds references into its form set.
      S->Dirty = true;
      if (S->RefreshEvent != nullptr) {
        // The event is also in the view data, so a display that waits on it wakes up and lets
        // RunSession read the package again.
        PlatformBootServices()->SignalEvent(S->RefreshEvent);
      }
    }
  }
  return EFI_SUCCESS;
}

// ---- The view --------------------------------------------------------------------------------

void FillValue(SESSION &S, VIEW &V, const FB_STATEMENT &Q, HII_VALUE *Out) {
  // The type is set even for statements without a value; the engine then finds zeros in the rest.
  std::memset(Out, 0, sizeof(*Out));
  Out->Type = Q.ValueType;
  if (!Q.IsQuestion || Q.Width == 0) {
    return;
  }
  const UINT8 *Bytes = ValueBytes(S, Q);
  if (Q.ValueType == EFI_IFR_TYPE_BUFFER) {
    // The view gets its own copy. The bytes belong to V and stay valid until the next BuildView,
    // even if the edit copy changes.
    V.Buffers.emplace_back(Bytes, Bytes + Q.Width);
    Out->Bytes = V.Buffers.back().data();
    Out->ByteCount = Q.Width;
  } else if (Q.ValueType == EFI_IFR_TYPE_STRING) {
    if (Q.OpCode == EFI_IFR_PASSWORD_OP) {
      return;  // a password is never shown
    }
    V.Texts.push_back(StringValue(Bytes, Q.Width));
    Out->Bytes = reinterpret_cast<UINT8 *>(V.Texts.back().data());
    // Counts bytes including the terminator: "abc" gives (3 + 1) * 2 = 8.
    Out->ByteCount = static_cast<UINT16>((V.Texts.back().size() + 1) * sizeof(CHAR16));
    Out->Value.Value.string = PutText(S, Q.QuestionId, V.Texts.back());
  } else if (Q.Width <= sizeof(Out->Value)) {
    std::memcpy(&Out->Value, Bytes, Q.Width);
  }
}

EFI_STATUS EFIAPI CheckPassword(FORM_VIEW_DATA *FormData, FORM_STATEMENT_VIEW *Statement, CHAR16 *Password);

FORM_STATEMENT_VIEW *NewStatementView(VIEW &V, const UINT8 *OpCode, int Index) {
  V.Statements.emplace_back();
  FORM_STATEMENT_VIEW *View = &V.Statements.back();
  // Clears the record before its own fields are set. The nested list and the options must be
  // initialized after this, since an empty list is not all zeros.
  std::memset(View, 0, sizeof(*View));
  View->Signature = FORM_STATEMENT_VIEW_SIGNATURE;
  // Points into the session's package instead of copying the opcode, so a view must not be used
  // after Reread has replaced the package.
  View->OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<UINT8 *>(OpCode));
  ListInit(&View->Nested);
  ListInit(&View->Options);
  V.Index[View] = Index;
  return View;
}

// The records are made in the order of the statements, because a nested statement needs its
// parent's record. Conditions are evaluated again for each view, so a changed value shows or hides
// statements the next time the form is displayed.
void BuildView(SESSION &S) {
  S.View = std::make_unique<VIEW>();
  VIEW &V = *S.View;
  FORM_VIEW_DATA &D = V.Data;
  std::memset(&D, 0, sizeof(D));
  ListInit(&D.Statements);
  ListInit(&D.OutOfFormStatements);
  ListInit(&D.HotKeys);
  const FB_FORM *Form = CurrentForm(S);
  UINT8 *Package = S.Set.Package.data();
  std::memcpy(&D.FormSetGuid, &S.Set.Guid, sizeof(EFI_GUID));
  D.HiiHandle = S.Handle;
  if (S.Screen != nullptr) {
    // The engine works on a copy, which keeps the caller's const descriptor out of its reach. The
    // key copies below serve the same purpose.
    V.Screen = *S.Screen;
    D.ScreenArea = &V.Screen;
  }
  D.RefreshEvent = S.RefreshEvent;
  for (size_t Offset : S.Set.OutOfForm) {
    // Index -1 marks a record that belongs to no statement of the form; StatementOfView returns
    // NULL for it.
    ListAppend(&D.OutOfFormStatements, &NewStatementView(V, Package + Offset, -1)->Link);
  }
  for (const HOT_KEY &Key : Browser().HotKeys) {
    V.KeyCopies.push_back(Key.Key);
    V.Texts.push_back(Key.Help);
    V.Keys.emplace_back();
    FORM_HOT_KEY_ENTRY &Entry = V.Keys.back();
    Entry.Signature = FORM_HOT_KEY_ENTRY_SIGNATURE;
    Entry.Key = &V.KeyCopies.back();
    Entry.Action = Key.Action;
    Entry.DefaultId = Key.DefaultId;
    Entry.HelpText = V.Texts.back().data();
    ListAppend(&D.HotKeys, &Entry.Link);
  }
  if (Form != nullptr) {
    D.FormId = Form->Id;
    D.TitleId = Form->Title;
    D.Attributes = Form->Modal ? VIEW_ATTR_MODAL : 0;
    // One slot for each statement of the form. A slot that stays NULL means left out, and that
    // passes on to the statements nested below it.
    std::vector<FORM_STATEMENT_VIEW *> Views(Form->Statements.size(), nullptr);
    for (size_t Index = 0; Index < Form->Statements.size(); Index++) {
      const FB_STATEMENT &Q = Form->Statements[Index];
      // A statement goes when its own condition hides it or when its parent was left out. If
      // statement 2 is hidden and 3 has Parent 2, slot 2 is NULL and 3 is skipped as well,
      // whatever its own conditions say.
      if (Hidden(S, Q.Conditions, Q.QuestionId) || (Q.Parent >= 0 && Views[static_cast<size_t>(Q.Parent)] == nullptr)) {
        continue;
      }
      FORM_STATEMENT_VIEW *View = NewStatementView(V, Package + Q.Offset, static_cast<int>(Index));
      Views[Index] = View;
      FillValue(S, V, Q, &View->Value);
      // Unlike the hiding conditions, gray-out-if keeps the statement in the view. Act tests this
      // attribute again before it accepts a selection.
      if (AnyHolds(S, Q.Conditions, EFI_IFR_GRAY_OUT_IF_OP, Q.QuestionId)) {
        View->Attributes |= STATEMENT_GRAYOUT;
      }
      if (Q.Locked) {
        View->Attributes |= STATEMENT_LOCK;
      }
      if (Q.IsQuestion && (Q.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
        View->Attributes |= STATEMENT_READONLY;
      }
      if (Q.OpCode == EFI_IFR_PASSWORD_OP) {
        View->CheckPassword = CheckPassword;
      }
      for (const FB_OPTION &Option : Q.Options) {
        // An option's conditions are evaluated with the question's id, as an option has none;
        // "this" in them means the question it belongs to.
        if (Hidden(S, Option.Conditions, Q.QuestionId)) {
          continue;
        }
        V.Choices.emplace_back();
        FORM_QUESTION_CHOICE &Choice = V.Choices.back();
        Choice.Signature = FORM_QUESTION_CHOICE_SIGNATURE;
        Choice.Choice = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(Package + Option.Offset);
        ListAppend(&View->Options, &Choice.Link);
      }
      // The parent's slot cannot be NULL here, because the test at the top of the loop has already
      // skipped such children.
      ListAppend(Q.Parent >= 0 ? &Views[static_cast<size_t>(Q.Parent)]->Nested : &D.Statements, &View->Link);
      // The first match is kept. If the question to highlight is hidden or on another form,
      // Highlighted stays NULL.
      if (Q.IsQuestion && Q.QuestionId == S.Highlight && D.Highlighted == nullptr) {
        D.Highlighted = View;
      }
    }
  }
  D.ChangedFlag = Changed(S);
  if (S.Status != 0) {
    D.ViewStatus = S.Status;
    if (S.StatusOpCode != 0) {
      // With a status from a check, Highlighted carries the check's opcode instead of a question.
      // Its index of -2 keeps it from being taken for a statement.
      D.Highlighted = NewStatementView(V, Package + S.StatusOpCode, -2);
    }
    if (!S.StatusText.empty()) {
      V.Texts.push_back(S.StatusText);
      D.ErrorText = V.Texts.back().data();
    }
  }
}

SESSION *SessionOfView(const FORM_VIEW_DATA *Data) {
  for (SESSION *S : Browser().Sessions) {
    // Matched by address: the data has to be the one that this session handed out in its current
    // view.
    if (S->View != nullptr && &S->View->Data == Data) {
      return S;
    }
  }
  return nullptr;
}

const FB_STATEMENT *StatementOfView(SESSION &S, const FORM_STATEMENT_VIEW *View) {
  if (S.View == nullptr) {
    return nullptr;
  }
  auto Found = S.View->Index.find(View);
  const FB_FORM *Form = CurrentForm(S);
  // Records outside the form have negative indexes. The range is tested too, since the current
  // form may have changed after the view was built.
  if (Found == S.View->Index.end() || Found->second < 0 || Form == nullptr ||
      static_cast<size_t>(Found->second) >= Form->Statements.size()) {
    return nullptr;
  }
  return &Form->Statements[static_cast<size_t>(Found->second)];
}

// The password handshake: with no password typed yet (NULL), whether one is set (EFI_SUCCESS:
// none; EFI_ALREADY_STARTED: one is); with a password, whether it is the one set (EFI_SUCCESS,
// else EFI_NOT_READY).  A question with a callback asks its driver, which keeps the password.
EFI_STATUS EFIAPI CheckPassword(FORM_VIEW_DATA *FormData, FORM_STATEMENT_VIEW *Statement, CHAR16 *Password) {
  SESSION *S = SessionOfView(FormData);
  const FB_STATEMENT *Q = S != nullptr ? StatementOfView(*S, Statement) : nullptr;
  if (Q == nullptr || Q->OpCode != EFI_IFR_PASSWORD_OP) {
    return EFI_INVALID_PARAMETER;
  }
  // The driver answers both steps itself through its callback. The typed text goes to it by the id
  // of a string under key 0; no text typed yet is passed as id 0.
  if ((Q->Flags & EFI_IFR_FLAG_CALLBACK) != 0 && S->Access != nullptr) {
    EFI_IFR_TYPE_VALUE Value{};
    Value.string = Password != nullptr ? PutText(*S, 0, Password) : 0;
    const UINT16 Id = Q->QuestionId;
    EFI_BROWSER_ACTION_REQUEST Asked = EFI_BROWSER_ACTION_REQUEST_NONE;
    const EFI_STATUS Status =
        S->Access->Callback(S->Access, EFI_BROWSER_ACTION_CHANGING, Id, EFI_IFR_TYPE_STRING, &Value, &Asked);
    if (Password != nullptr) {
      PutText(*S, 0, u"");  // the typed password does not stay in the database
    }
    return Status;
  }
  // Without a driver to ask, the password is compared with the edit copy, so one that was just
  // changed counts before it is submitted.
  const std::u16string Set = StringValue(ValueBytes(*S, *Q), Q->Width);
  if (Password == nullptr) {
    return Set.empty() ? EFI_SUCCESS : EFI_ALREADY_STARTED;
  }
  return Set == Password ? EFI_SUCCESS : EFI_NOT_READY;
}

// ---- Acting on the engine's result ------------------------------------------------------------

// The new value of a question from the engine, as the bytes of its field; false when it does
// not fit.
bool ResultBytes(SESSION &S, const FB_STATEMENT &Q, const HII_VALUE &Value, std::vector<UINT8> *Bytes) {
  // Starts with zeros over the full field, so a shorter text or buffer leaves no remains of the
  // old value behind it.
  Bytes->assign(Q.Width, 0);
  if (Q.ValueType == EFI_IFR_TYPE_STRING) {
    std::u16string Text;
    // The engine may give the text itself or the id of a string. Given text ends at a zero or at
    // ByteCount, whichever comes first.
    if (Value.Bytes != nullptr) {
      for (size_t Index = 0; 2 * Index + 1 < Value.ByteCount; Index++) {
        const CHAR16 Char = static_cast<CHAR16>(Value.Bytes[2 * Index] | Value.Bytes[2 * Index + 1] << 8);
        if (Char == 0) {
          break;
        }
        Text.push_back(Char);
      }
    } else {
      Text = GetText(S, Value.Value.Value.string);
    }
    // A text may fill the field without a terminator, which StringValue accepts: a Width of 20
    // holds 10 characters, while 11 need 22 bytes and are refused.
    if (Text.size() * 2 > Q.Width) {
      return false;
    }
    std::memcpy(Bytes->data(), Text.data(), Text.size() * 2);
    return true;
  }
  if (Q.ValueType == EFI_IFR_TYPE_BUFFER) {
    if (Value.Bytes == nullptr || Value.ByteCount > Q.Width) {
      return false;
    }
    std::memcpy(Bytes->data(), Value.Bytes, Value.ByteCount);
    return true;
  }
  if (Q.Width > sizeof(Value.Value)) {
    return false;
  }
  std::memcpy(Bytes->data(), &Value.Value, Q.Width);
  return true;
}

// A question changes: the driver may refuse it (changing), inconsistent-if checks may refuse
// it, a warning-if only warns; then the driver hears of it (changed).
void ChangeQuestion(SESSION &S, const FB_STATEMENT &Question, const HII_VALUE &Value) {
  const FB_STATEMENT Q = Question;  // the package may change under the callbacks
  std::vector<UINT8> Bytes;
  // A value that does not fit and a read-only question are both ignored without a status, before
  // the driver hears of anything.
  if (!ResultBytes(S, Q, Value, &Bytes) || (Q.Flags & EFI_IFR_FLAG_READ_ONLY) != 0) {
    return;
  }
  S.Highlight = Q.QuestionId;
  const bool Calls = (Q.Flags & EFI_IFR_FLAG_CALLBACK) != 0;
  // For a password with a callback the value goes to the driver alone: it is not written to the
  // edit copy and no checks run on it.
  const bool DriverKeepsIt = Calls && Q.OpCode == EFI_IFR_PASSWORD_OP;
  CALLBACK_VALUE New;
  std::memset(&New.Value, 0, sizeof(New.Value));
  if (Q.ValueType == EFI_IFR_TYPE_BUFFER) {
    New.Buffer = Bytes;
    New.Buffer.resize(std::max<size_t>(Bytes.size(), sizeof(EFI_IFR_TYPE_VALUE)), 0);
  } else if (Q.ValueType == EFI_IFR_TYPE_STRING) {
    // Key 0 keeps a password apart from the strings that show questions' values, and it is blanked
    // again below.
    New.Value.string = PutText(S, DriverKeepsIt ? 0 : Q.QuestionId, StringValue(Bytes.data(), Bytes.size()));
  } else {
    std::memcpy(&New.Value, Bytes.data(), Bytes.size());
  }
  if (Calls) {
    const EFI_STATUS Status = Callback(S, EFI_BROWSER_ACTION_CHANGING, Q.QuestionId, Q.ValueType, New.Pointer());
    // EFI_UNSUPPORTED means that the driver has no opinion on this question, so the change goes
    // ahead.
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      return;  // the driver refused the value
    }
  }
  if (DriverKeepsIt) {
    PutText(S, 0, u"");
  } else {
    // Looked up again, because the callback's request may have changed the session in the
    // meantime.
    const FB_STATEMENT *Current = FindQuestion(S, Q.QuestionId);
    if (Current == nullptr) {
      return;
    }
    UINT8 *Field = ValueBytes(S, *Current);
    // The new value must be in place while the checks run, since their expressions read it from
    // there. Old is what a failing check puts back.
    const std::vector<UINT8> Old(Field, Field + Current->Width);
    std::memcpy(Field, Bytes.data(), std::min<size_t>(Bytes.size(), Current->Width));
    for (const FB_CHECK &Check : Current->Checks) {
      if (Check.OpCode == EFI_IFR_INCONSISTENT_IF_OP && Holds(S, Check.Begin, Check.End, Current->QuestionId)) {
        // Only this question's bytes are restored; other changes in the store stay. The return
        // also skips the changed callback, as the value did not change in the end.
        std::memcpy(ValueBytes(S, *Current), Old.data(), Old.size());
        S.Status = BROWSER_INCONSISTENT_IF;
        S.StatusOpCode = Check.Offset;
        return;
      }
    }
    for (const FB_CHECK &Check : Current->Checks) {
      if (Check.OpCode == EFI_IFR_WARNING_IF_OP && Holds(S, Check.Begin, Check.End, Current->QuestionId)) {
        S.Status = BROWSER_WARNING_IF;
        S.StatusOpCode = Check.Offset;
        // One warning is shown at a time, and unlike above the new value stays.
        break;
      }
    }
    // A date or time without a store stands for the clock itself. The current time is read first,
    // so that changing the date keeps the time of day and the other way round.
    if ((Current->OpCode == EFI_IFR_DATE_OP || Current->OpCode == EFI_IFR_TIME_OP) && Current->VarStoreId == 0) {
      EFI_TIME Now{};
      if (!EFI_ERROR(PlatformRuntimeServices()->GetTime(&Now, nullptr))) {
        const UINT8 *New = ValueBytes(S, *Current);
        if (Current->OpCode == EFI_IFR_DATE_OP) {
          // The field holds the year low byte first, then month and day: E8 07 gives 0x07E8, the
          // year 2024. ValueBytes fills it from the clock in the same layout.
          Now.Year = static_cast<UINT16>(New[0] | New[1] << 8);
          Now.Month = New[2];
          Now.Day = New[3];
        } else {
          Now.Hour = New[0];
          Now.Minute = New[1];
          Now.Second = New[2];
        }
        PlatformRuntimeServices()->SetTime(&Now);
      }
    }
  }
  if (Calls) {
    Callback(S, EFI_BROWSER_ACTION_CHANGED, Q.QuestionId, Q.ValueType, New.Pointer());
  }
}

// The form set a reference leads to, in the package lists of the database; NULL when none.
EFI_HII_HANDLE FindFormSetHandle(const EFI_GUID *Guid, const std::vector<UINT8> *Path) {
  EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
  UINTN Size = 0;
  EFI_HII_HANDLE Probe;
  // The first call passes a Size of 0 to learn how many bytes the handles take; with no forms
  // packages at all it does not return EFI_BUFFER_TOO_SMALL.
  if (Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &Size, &Probe) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  if (EFI_ERROR(Db->ListPackageLists(Db, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles.data()))) {
    return nullptr;
  }
  for (EFI_HII_HANDLE Handle : Handles) {
    if (Path != nullptr) {
      EFI_HANDLE Driver = nullptr;
      VOID *Interface = nullptr;
      // With a path given, the list must belong to a driver whose device path has the same length
      // and the same bytes. The sizes are compared first, so memcmp covers equal lengths.
      if (EFI_ERROR(Db->GetPackageListHandle(Db, Handle, &Driver)) || Driver == nullptr ||
          EFI_ERROR(PlatformBootServices()->HandleProtocol(Driver, &gEfiDevicePathProtocolGuid, &Interface)) ||
          PlatformDevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface)) != Path->size() ||
          std::memcmp(Interface, Path->data(), Path->size()) != 0) {
        continue;
      }
    }
    FB_FORMSET Set;
    std::string Error;
    // A list without the form set and one that cannot be parsed are both passed over here, and the
    // search goes on.
    if (!EFI_ERROR(ReadFormSet(Handle, Guid, &Set, &Error))) {
      return Handle;
    }
  }
  return nullptr;
}

EFI_STATUS RunSession(SESSION &S, EFI_HII_HANDLE Handle, const EFI_GUID *Guid, UINT16 FormId);

// A reference: to a form of this form set, a question on it, or another form set (on a
// device path); the other form set runs as a session of its own.
void FollowReference(SESSION &S, const FB_STATEMENT &Q) {
  const UINT8 *Op = &S.Set.Package[Q.Offset];
  const size_t Length = Op[1] & 0x7F;
  // References come in growing forms, told apart by length: the form id ends at byte 15, the
  // question id at 17, the form set GUID at 33 and the device path string at 35. A shorter opcode
  // leaves the missing ids 0.
  const UINT16 FormId = Length >= 15 ? static_cast<UINT16>(ReadLe(Op + 13, 2)) : 0;
  const UINT16 QuestionId = Length >= 17 ? static_cast<UINT16>(ReadLe(Op + 15, 2)) : 0;
  // The driver may veto the jump in the first call; otherwise both calls run before the target is
  // looked up, and the session may end in between.
  if ((Q.Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
    CALLBACK_VALUE Value = CallbackValue(S, Q);
    const EFI_STATUS Status = Callback(S, EFI_BROWSER_ACTION_CHANGING, Q.QuestionId, EFI_IFR_TYPE_REF, Value.Pointer());
    if (EFI_ERROR(Status) && Status != EFI_UNSUPPORTED) {
      return;
    }
    Callback(S, EFI_BROWSER_ACTION_CHANGED, Q.QuestionId, EFI_IFR_TYPE_REF, Value.Pointer());
    if (S.Exit) {
      return;
    }
  }
  if (Length >= 33) {
    EFI_GUID Target;
    std::memcpy(&Target, Op + 17, sizeof(EFI_GUID));
    std::vector<UINT8> Path;
    bool ByPath = false;
    if (Length >= 35 && ReadLe(Op + 33, 2) != 0) {
      ByPath = true;
      const std::u16string Text = GetText(S, static_cast<EFI_STRING_ID>(ReadLe(Op + 33, 2)));
      EFI_DEVICE_PATH_PROTOCOL *Converted = nullptr;
      VOID *Interface = nullptr;
      if (!EFI_ERROR(PlatformBootServices()->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, &Interface))) {
        Converted = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(Interface)->ConvertTextToDevicePath(Text.c_str());
      }
      if (Converted == nullptr) {
        S.Status = BROWSER_PROTOCOL_NOT_FOUND;
        S.StatusOpCode = 0;
        return;
      }
      const auto *Bytes = reinterpret_cast<const UINT8 *>(Converted);
      Path.assign(Bytes, Bytes + PlatformDevicePathSize(Converted));
      PlatformBootServices()->FreePool(Converted);
    }
    static const EFI_GUID kZero = {};
    // A GUID of zeros stands for whichever form set is found first, combined with the path when
    // one is given.
    const bool AnyFormSet = PlatformSameGuid(&Target, &kZero);
    EFI_HII_HANDLE Handle = FindFormSetHandle(AnyFormSet ? nullptr : &Target, ByPath ? &Path : nullptr);
    if (Handle == nullptr) {
      S.Status = BROWSER_FORM_NOT_FOUND;
      S.StatusOpCode = 0;
      return;
    }
    // The inner session shares the screen area and the engine but has its own values, form stack
    // and status. This call returns when the user has left that form set.
    SESSION Inner;
    Inner.Screen = S.Screen;
    Inner.Engine = S.Engine;
    RunSession(Inner, Handle, AnyFormSet ? nullptr : &Target, FormId);
    // Only a reset has to end the outer session as well; after other endings the user is back on
    // the form with the reference.
    if (Inner.Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
      S.Request = Inner.Request;
      S.Exit = true;
    }
    return;
  }
  // Tested before anything changes, so a dangling reference leaves the user on the current form
  // with a status.
  if (FormId != 0 && FindForm(S, FormId) == nullptr) {
    S.Status = BROWSER_FORM_NOT_FOUND;
    S.StatusOpCode = 0;
    return;
  }
  // A reference to the form already shown does not push it again, which would need a second leave.
  // It then moves the highlight alone.
  if (FormId != 0 && FormId != S.Forms.back()) {
    EnterForm(S, FormId);
  }
  S.Highlight = QuestionId;
}

// The form is left with changes: the engine asks whether to save them.
void LeaveAsked(SESSION &S) {
  // Asked only on the last form of the stack. Leaving a deeper form keeps the changes in the edit
  // copies, and the question comes when the form set itself is left.
  if (Changed(S) && S.Forms.size() == 1) {
    const UINT32 Answer = S.Engine->AskSaveChanges();
    if (Answer == VIEW_ACTION_SUBMIT) {
      // A refused submit keeps the user on the form, with the status shown next.
      if (!Submit(S)) {
        return;
      }
    } else if (Answer == VIEW_ACTION_DISCARD) {
      Discard(S);
    } else {
      return;  // stay on the form
    }
  }
  Leave(S);
}

void Reconnect(SESSION &S) {
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  // Cleared first, so that a request is served once even when there is no driver handle to
  // reconnect.
  S.ReconnectRequired = false;
  if (S.DriverHandle == nullptr) {
    return;
  }
  Bs->DisconnectController(S.DriverHandle, nullptr, nullptr);
  // TRUE connects recursively, so that child controllers removed by the disconnect come back too.
  if (EFI_ERROR(Bs->ConnectController(S.DriverHandle, nullptr, nullptr, TRUE))) {
    S.Status = BROWSER_RECONNECT_FAIL;
  }
}

void Act(SESSION &S, const FORM_VIEW_RESULT &Result) {
  // Read from the view, since the session's own status is cleared next: it has been shown, and
  // what the actions below leave is new.
  const UINT32 Shown = S.View->Data.ViewStatus;
  S.Status = 0;
  S.StatusOpCode = 0;
  S.StatusText.clear();
  if (Shown == BROWSER_SAVE_FAILED || Shown == BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF) {
    // After a failed save the answer decides about the changes alone: discard drops them, anything
    // else keeps them for another try.
    if (Result.Action == VIEW_ACTION_DISCARD) {
      Discard(S);
    }
    return;
  }
  // A view with a status is a message. The answer to it only acknowledges it, and a selection or
  // action in it is not carried out.
  if (Shown != 0) {
    if (Shown == BROWSER_FORM_NOT_FOUND && S.Forms.empty()) {
      S.Exit = true;
    }
    return;
  }
  if (Result.Selected != nullptr) {
    const FB_STATEMENT *Q = StatementOfView(S, Result.Selected);
    // The engine's choice is checked against the attributes that were sent out with the view, so a
    // grayed or locked statement cannot be changed whatever the engine returns.
    if (Q != nullptr && (S.View->Data.Attributes & VIEW_ATTR_LOCK) == 0 &&
        (Result.Selected->Attributes & (STATEMENT_GRAYOUT | STATEMENT_LOCK)) == 0) {
      switch (Q->OpCode) {
        case EFI_IFR_REF_OP:
          FollowReference(S, *Q);
          break;
        case EFI_IFR_ACTION_OP:
          if ((Q->Flags & EFI_IFR_FLAG_CALLBACK) != 0) {
            CALLBACK_VALUE Value = CallbackValue(S, *Q);
            const UINT16 Id = Q->QuestionId;
            // Here EFI_UNSUPPORTED counts as a failure too: without a successful first call the
            // second one is not made.
            if (!EFI_ERROR(Callback(S, EFI_BROWSER_ACTION_CHANGING, Id, EFI_IFR_TYPE_ACTION, Value.Pointer()))) {
              Callback(S, EFI_BROWSER_ACTION_CHANGED, Id, EFI_IFR_TYPE_ACTION, Value.Pointer());
            }
          }
          break;
        case EFI_IFR_RESET_BUTTON_OP:
          // The default id of a reset button follows the 2-byte opcode header and the 4-byte
          // prompt and help ids, hence offset 6.
          LoadDefaults(S, static_cast<UINT16>(ReadLe(&S.Set.Package[Q->Offset + 6], 2)));
          break;
        default:
          if (Q->IsQuestion) {
            ChangeQuestion(S, *Q, Result.Value);
          }
          break;
      }
    }
  }
  const UINT32 Action = Result.Action;
  // The selection above comes first, so a value entered together with a submit is included in it.
  // A callback that ended the session makes the action moot.
  if (S.Exit || Action == 0 || Action == VIEW_ACTION_NONE) {
    return;
  }
  // Action is a set of bits, handled in this order: discard with default gives the defaults on top
  // of the saved values, and a submit then writes the result.
  if (Action & VIEW_ACTION_DISCARD) {
    Discard(S);
  }
  if (Action & VIEW_ACTION_DEFAULT) {
    LoadDefaults(S, Result.DefaultId);
  }
  // A failed submit also cancels an exit or reset combined with it; otherwise the changes would be
  // lost without the user seeing why.
  if ((Action & VIEW_ACTION_SUBMIT) && !Submit(S)) {
    return;
  }
  if (Action & VIEW_ACTION_RESET) {
    Browser().ResetRequired = true;
    S.Request = EFI_BROWSER_ACTION_REQUEST_RESET;
    S.Exit = true;
  }
  if (Action & VIEW_ACTION_EXIT) {
    S.Exit = true;
  }
  if (Action & VIEW_ACTION_FORM_EXIT) {
    LeaveAsked(S);
  }
}

// The caller must have set S.Engine, and may have set S.Screen. Each path after the push runs
// through the cleanup at the end, so the session stack and the events are released on errors as
// well.
EFI_STATUS RunSession(SESSION &S, EFI_HII_HANDLE Handle, const EFI_GUID *Guid, UINT16 FormId) {
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  std::string Error;
  S.Handle = Handle;
  const EFI_STATUS Read = ReadFormSet(Handle, Guid, &S.Set, &Error);
  // Pushed before any callback can run, so that BrowserCallback and the extras find this session
  // as the innermost one.
  Browser().Sessions.push_back(&S);
  Bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &S.RefreshEvent);
  EFI_STATUS Status = EFI_SUCCESS;
  if (EFI_ERROR(Read)) {
    // A package the browser cannot read is refused, visibly.
    S.Status = Read == EFI_NOT_FOUND ? BROWSER_FORM_NOT_FOUND : kBrowserError;
    S.StatusText = std::u16string(Error.begin(), Error.end());
    S.Exit = true;
    Status = Read;
  } else {
    Attach(S);
    for (FB_STORE &Store : S.Set.Stores) {
      LoadStore(S, Store);
    }
    // Form id 0 asks for the first form of the form set.
    if (FormId == 0 && !S.Set.Forms.empty()) {
      FormId = S.Set.Forms.front().Id;
    }
    if (FindForm(S, FormId) == nullptr) {
      S.Status = BROWSER_FORM_NOT_FOUND;
      S.Exit = true;
      Status = EFI_NOT_FOUND;
    } else {
      EnterForm(S, FormId);
    }
  }
  // A pending status keeps the loop alive for one more round after Exit, so a message such as
  // "form not found" is shown before the session ends.
  while (!S.Exit || S.Status != 0) {
    if (S.Dirty) {
      Reread(S);
    }
    // With no form and no message there is nothing to display, for example when a callback left
    // the first form while it was being entered.
    if (CurrentForm(S) == nullptr && S.Status == 0) {
      break;
    }
    BuildView(S);
    FORM_VIEW_RESULT Result;
    std::memset(&Result, 0, sizeof(Result));
    const EFI_STATUS Shown = S.Engine->FormDisplay(&S.View->Data, &Result);
    if (EFI_ERROR(Shown)) {
      Status = Shown;
      break;
    }
    // Taken before Act, which may set Exit itself. A session that ends in this round with a new
    // status thus gets another round to show it.
    const bool Exiting = S.Exit;
    Act(S, Result);
    if (Exiting) {
      break;  // the status that ended the session has been shown
    }
  }
  if (S.ReconnectRequired) {
    Reconnect(S);
  }
  while (!S.Forms.empty()) {
    const UINT16 Id = S.Forms.back();
    CallbackAll(S, EFI_BROWSER_ACTION_FORM_CLOSE, FindForm(S, Id));
    S.Forms.pop_back();
  }
  if (S.RefreshTimer != nullptr) {
    Bs->CloseEvent(S.RefreshTimer);
  }
  if (S.RefreshEvent != nullptr) {
    Bs->CloseEvent(S.RefreshEvent);
  }
  // Sessions end in the reverse order of their start, so the last entry is this one.
  Browser().Sessions.pop_back();
  return Status;
}

// ---- Protocols ----------------------------------------------------------------------------------

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle, UINTN HandleCount,
                           EFI_GUID *FormSetGuid, EFI_FORM_ID FormId, const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Handle == nullptr || HandleCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Set early, so that the error returns further down report no request.
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  }
  if (ScreenDimensions != nullptr && (ScreenDimensions->LeftColumn > ScreenDimensions->RightColumn ||
                                      ScreenDimensions->TopRow > ScreenDimensions->BottomRow)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(PlatformBootServices()->LocateProtocol(&gFormDisplayProtocolGuid, nullptr, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  // The first package list of the array that holds the form set (or any form set).
  EFI_HII_HANDLE Chosen = nullptr;
  for (UINTN Index = 0; Index < HandleCount && Chosen == nullptr; Index++) {
    FB_FORMSET Probe;
    std::string Error;
    const EFI_STATUS Status = ReadFormSet(Handle[Index], FormSetGuid, &Probe, &Error);
    // Every status but EFI_NOT_FOUND selects the list. Probe is then dropped and RunSession parses
    // the package again for the session.
    if (Status != EFI_NOT_FOUND) {
      Chosen = Handle[Index];  // a malformed package is shown as refused
    }
  }
  if (Chosen == nullptr) {
    return EFI_NOT_FOUND;
  }
  SESSION S;
  S.Screen = ScreenDimensions;
  S.Engine = static_cast<FORM_DISPLAY_PROTOCOL *>(Interface);
  const EFI_STATUS Status = RunSession(S, Chosen, FormSetGuid, FormId);
  // Not empty when a callback of an outer session called SendForm: the display then still belongs
  // to that session, and the exit handler waits for the outermost one to finish.
  if (Browser().Sessions.empty()) {
    S.Engine->LeaveFormDisplay();
    if (Browser().ExitHandler != nullptr) {
      Browser().ExitHandler();
    }
  }
  if (ActionRequest != nullptr) {
    *ActionRequest = S.Request;
  }
  return Status;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                  EFI_STRING ResultsData, BOOLEAN RetrieveData, const EFI_GUID *VariableGuid,
                                  const CHAR16 *VariableName) {
  // A missing buffer is allowed in one case: asking for the size, with RetrieveData set and
  // *ResultsDataSize 0.
  if (ResultsDataSize == nullptr || (ResultsData == nullptr && (!RetrieveData || *ResultsDataSize != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Browser().Sessions.empty()) {
    return EFI_NOT_FOUND;
  }
  // A driver's callback runs within the innermost session, so that is the one whose values it
  // means.
  SESSION &S = *Browser().Sessions.back();
  FB_STORE *Store = nullptr;
  for (FB_STORE &Each : S.Set.Stores) {
    const bool Named = VariableGuid != nullptr && VariableName != nullptr;
    if (Each.Kind == EFI_IFR_VARSTORE_NAME_VALUE_OP) {
      continue;
    }
    // Without both a GUID and a name the first store that is a block is taken.
    if (!Named || (PlatformSameGuid(&Each.Guid, VariableGuid) && Each.Name == VariableName)) {
      Store = &Each;
      break;
    }
  }
  if (Store == nullptr) {
    return EFI_NOT_FOUND;
  }
  const std::u16string Header = StoreHeader(S, *Store);
  if (RetrieveData) {
    char Width[16];
    std::snprintf(Width, sizeof(Width), "%x", static_cast<unsigned>(Store->Size));
    std::u16string Request = Header + u"&OFFSET=0&WIDTH=";
    Request.append(Width, Width + std::strlen(Width));
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    const EFI_STATUS Status =
        Routing()->BlockToConfig(Routing(), Request.c_str(), Store->Edit.data(), Store->Edit.size(), &Config, &Progress);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The result begins with the header that was passed in. The header and the "&" after it are
    // cut off, so the caller receives the offset, width and value part.
    const std::u16string Body = TextOf(Config).substr(Header.size() + 1);
    FreeString(Config);
    // Counts the terminator in bytes: a body of 30 characters needs 62. The size is reported both
    // when the buffer is too small and on success.
    const UINTN Needed = (Body.size() + 1) * sizeof(CHAR16);
    if (*ResultsDataSize < Needed) {
      *ResultsDataSize = Needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(ResultsData, Body.c_str(), Needed);
    *ResultsDataSize = Needed;
    return EFI_SUCCESS;
  }
  const std::u16string Given = TextOf(ResultsData);
  // The caller may pass a full configuration string or only the part after the header, which is
  // what a retrieve returns; the header is then put back in front.
  const std::u16string Response = Given.starts_with(u"GUID=") ? Given : Header + u"&" + Given;
  // Converted into a copy, so a string that fails halfway leaves the edit copy as it was. Starting
  // from the current values keeps the bytes that the string does not mention.
  std::vector<UINT8> Block = Store->Edit;
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  const EFI_STATUS Status = Routing()->ConfigToBlock(Routing(), Response.c_str(), Block.data(), &Size, &Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Store->Edit = Block;
  return EFI_SUCCESS;
}

EFI_FORM_BROWSER2_PROTOCOL mFormBrowser2 = {SendForm, BrowserCallback};

// ---- Extras -------------------------------------------------------------------------------------

EFI_STATUS EFIAPI SetScope(BROWSER_SETTING_SCOPE Scope) {
  if (Scope > BROWSER_SCOPE_SYSTEM) {
    return EFI_INVALID_PARAMETER;
  }
  Browser().Scope = Scope;
  return EFI_SUCCESS;
}

BROWSER_SETTING_SCOPE EFIAPI GetScope() { return Browser().Scope; }

EFI_STATUS EFIAPI AddHotKey(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, CHAR16 *HelpText) {
  // Action 0 removes a key and needs no text; registering one does.
  if (Key == nullptr || (Action != 0 && HelpText == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<HOT_KEY> &Keys = Browser().HotKeys;
  for (auto It = Keys.begin(); It != Keys.end(); ++It) {
    // A key is identified by scan code and character together. Registering it again replaces the
    // entry in place, so it keeps its position among the hot keys in the view.
    if (It->Key.ScanCode == Key->ScanCode && It->Key.UnicodeChar == Key->UnicodeChar) {
      if (Action == 0) {
        Keys.erase(It);
        return EFI_SUCCESS;
      }
      *It = HOT_KEY{*Key, Action, DefaultId, HelpText};
      return EFI_SUCCESS;
    }
  }
  if (Action == 0) {
    return EFI_NOT_FOUND;
  }
  Keys.push_back(HOT_KEY{*Key, Action, DefaultId, HelpText});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterExitHandler(VOID(EFIAPI *Handler)()) {
  // NULL is accepted and removes the handler, since SendForm tests for it before the call.
  Browser().ExitHandler = Handler;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsBrowserDataModified() {
  // Covers the outer sessions too, so changes waiting behind a nested form set are reported.
  for (SESSION *S : Browser().Sessions) {
    if (Changed(*S)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI ExecuteAction(UINT32 Action, UINT16 DefaultId) {
  if (Browser().Sessions.empty()) {
    return EFI_NOT_READY;
  }
  SESSION &S = *Browser().Sessions.back();
  // Uses the same order as Act. Leaving and resetting are not offered here; those bits are ignored
  // and EFI_SUCCESS is returned.
  if (Action & VIEW_ACTION_DISCARD) {
    Discard(S);
  }
  if (Action & VIEW_ACTION_DEFAULT) {
    LoadDefaults(S, DefaultId);
  }
  if ((Action & VIEW_ACTION_SUBMIT) && !Submit(S)) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// 0 means that no form set is shown; 2, for example, that a reference or a callback has opened a
// second one over the first.
UINTN EFIAPI NestingDepth() { return Browser().Sessions.size(); }

EFI_HII_HANDLE EFIAPI CurrentHiiHandle() {
  return Browser().Sessions.empty() ? nullptr : Browser().Sessions.back()->Handle;
}

UINT16 EFIAPI CurrentFormId() {
  // Also 0 while a session exists but has not entered a form yet, or has left its last one.
  if (Browser().Sessions.empty() || Browser().Sessions.back()->Forms.empty()) {
    return 0;
  }
  return Browser().Sessions.back()->Forms.back();
}

VOID EFIAPI ClearResetRequired() { Browser().ResetRequired = false; }

BOOLEAN EFIAPI IsResetRequired() { return Browser().ResetRequired ? TRUE : FALSE; }

FORM_BROWSER_EXTRAS_PROTOCOL mExtras = {SetScope,      GetScope,         AddHotKey,     RegisterExitHandler,
                                        IsBrowserDataModified, ExecuteAction, NestingDepth, CurrentHiiHandle,
                                        CurrentFormId, ClearResetRequired, IsResetRequired};

}  // namespace

EFI_FORM_BROWSER2_PROTOCOL *PlatformFormBrowser2() { return &mFormBrowser2; }
FORM_BROWSER_EXTRAS_PROTOCOL *PlatformFormBrowserExtras() { return &mExtras; }

EFI_STATUS PlatformInstallFormBrowser(EFI_HANDLE *Handle) {
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  if (Bs == nullptr) {
    return EFI_NOT_READY;
  }
  // Must come before the registration, which stores its handle in this state, and before the
  // protocols are published. It drops hot keys, the exit handler and a pending reset from an
  // earlier install.
  Browser() = BROWSER{};
  EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
  Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, PackageNotify,
                            EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK |
                                EFI_HII_DATABASE_NOTIFY_REMOVE_PACK,
                            &Browser().NotifyHandle);
  // With no handle, or an empty one, the protocols go onto a new handle, which is passed back only
  // on success.
  EFI_HANDLE Target = Handle != nullptr ? *Handle : nullptr;
  const EFI_STATUS Status =
      Bs->InstallMultipleProtocolInterfaces(&Target, &gEfiFormBrowser2ProtocolGuid, &mFormBrowser2,
                                            &gFormBrowserExtrasProtocolGuid, &mExtras, static_cast<VOID *>(nullptr));
  if (!EFI_ERROR(Status) && Handle != nullptr) {
    *Handle = Target;
  }
  return Status;
}
