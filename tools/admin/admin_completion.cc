// The bash completion script: the table of commands as bash arrays, and
// one function that reads the words typed so far against them.

#include <string>

#include "tools/admin/admin.h"
#include "tools/admin/completion.h"

namespace {

// What completes an option's value: "words:<choices>", "file", or "any" for
// a value with nothing to offer (a level, a number). A flag has none.
std::string ValueKind(const OptionRow& option) {
  switch (option.kind) {
    case OPTION_FLAG: return "";
    case OPTION_CHOICE: {
      std::string words = "words:";
      for (size_t i = 0; i < option.choices.size(); ++i) words += (i > 0 ? " " : "") + std::string(option.choices[i]);
      return words;
    }
    case OPTION_TEXT: return "file";
    case OPTION_LEVEL:
    case OPTION_NUMBER: return "any";
  }
  return "";
}

// The arrays of the table: the commands, each command's options and
// operands, and each option's value.
std::string TableArrays() {
  std::string commands, options, operands, values;
  for (const CommandRow& row : AdminCommands()) {
    const std::string name = row.name;
    commands += (commands.empty() ? "" : " ") + name;
    std::string own;
    for (const OptionRow& option : row.options) {
      own += std::string(option.name) + " ";
      const std::string kind = ValueKind(option);
      if (!kind.empty()) values += "  ['" + name + " " + option.name + "']='" + kind + "'\n";
    }
    options += "  [" + name + "]='" + own + "--help'\n";
    std::string words;
    for (const char* operand : row.operands) words += (words.empty() ? "" : " ") + std::string(operand);
    operands += "  [" + name + "]='" + words + "'\n";
  }
  return "_talmerk_admin_commands='" + commands + "'\n" +
         "declare -gA _talmerk_admin_options=(\n" + options + ")\n" +
         "declare -gA _talmerk_admin_operands=(\n" + operands + ")\n" +
         "declare -gA _talmerk_admin_values=(\n" + values + ")\n";
}

// The function that reads the words. Bash splits "--sort=name" at "=";
// the words are joined back first, and a value after "=" is offered
// without its option where bash split it so.
const char kFunction[] = R"(
_talmerk_admin() {
  local words=() i word
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((${#words[@]} > 1)) && [[ ${words[-1]} == --* && ( $word == = || ${words[-1]} == *= ) ]]; then
      words[-1]+=$word
    else
      words+=("$word")
    fi
  done
  local n=$((${#words[@]} - 1)) cur=${words[-1]} cmd=${words[1]}
  COMPREPLY=()
  if ((n == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$_talmerk_admin_commands --help -h --version" -- "$cur")
    return 0
  fi
  [[ -n ${_talmerk_admin_options[$cmd]+set} ]] || return 0

  # The words before the cursor: options, their values, operands.
  local operand=0 ended= value=
  for ((i = 2; i < n; i++)); do
    word=${words[i]}
    if [[ -n $value ]]; then
      value=
    elif [[ -z $ended && $word == -- ]]; then
      ended=1
    elif [[ -z $ended && $word == --*=* ]]; then
      :
    elif [[ -z $ended && $word == -* ]]; then
      [[ -n ${_talmerk_admin_values["$cmd $word"]+set} ]] && value=1
    else
      ((operand++))
    fi
  done

  # What the word at the cursor is, and what it offers.
  local kind= typed=$cur keep=
  if [[ -n $value ]]; then
    kind=${_talmerk_admin_values["$cmd ${words[n-1]}"]}
  elif [[ -z $ended && $cur == --*=* ]]; then
    kind=${_talmerk_admin_values["$cmd ${cur%%=*}"]}
    typed=${cur#*=}
    [[ ${COMP_WORDS[COMP_CWORD]} == *=* && ${COMP_WORDS[COMP_CWORD]} != = ]] && keep=${cur%%=*}=
  elif [[ -z $ended && $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_talmerk_admin_options[$cmd]}" -- "$cur")
    return 0
  else
    local kinds=(${_talmerk_admin_operands[$cmd]})
    kind=${kinds[operand]}
  fi
  case $kind in
    words:*) mapfile -t COMPREPLY < <(compgen -P "$keep" -W "${kind#words:}" -- "$typed") ;;
    file | FILE)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "$keep" -f -- "$typed")
      ;;
    DIR)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$typed")
      ;;
  esac
  return 0
}
complete -F _talmerk_admin talmerk-admin
)";

}  // namespace

std::string BashCompletion() {
  return "# bash completion for talmerk-admin, made from its table of commands\n"
         "# by the build (tools/admin/admin_completion.cc).\n" +
         TableArrays() + kFunction;
}
