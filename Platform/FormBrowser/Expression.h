// Expressions of conditions and checks: the IFR opcodes between Begin and End evaluated on a
// value stack, question values read through a callback.
#pragma once

#ifndef PLATFORM_INSIDE_FORMBROWSER
#error "Expression.h is internal to Platform/FormBrowser"
#endif

#include <Uefi.h>

#include <functional>
#include <string>
#include <vector>

struct FB_VALUE {
  enum class KIND { Undefined, Boolean, Number, String, Buffer } Kind = KIND::Undefined;
  UINT64 Number = 0;  // also a boolean's 0 or 1
  std::u16string Text;
  std::vector<UINT8> Bytes;
};

// The value of question QuestionId; false when the form set has no such question.
using FB_QUESTION_VALUE = std::function<bool(UINT16 QuestionId, FB_VALUE *Value)>;

// The expression's value; false with *Error when it is malformed (a stack that runs dry or
// holds more than one value at its end).
bool EvaluateExpression(const std::vector<UINT8> &Package, size_t Begin, size_t End, UINT16 ThisQuestion,
                        const FB_QUESTION_VALUE &QuestionValue, FB_VALUE *Result, std::string *Error);

// A condition holds only for a boolean TRUE (an undefined result does not hold).
inline bool IsTrue(const FB_VALUE &Value) {
  return Value.Kind == FB_VALUE::KIND::Boolean && Value.Number != 0;
}
