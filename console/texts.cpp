/*
 * Builds the two text tables a run writes with, one per language, once before a search starts.
 * Both functions start from the shared report file names and then fill each field from a UTF-8
 * literal. The Russian table passes report-file texts through file() into code page 1251 and
 * console texts through con(), whose page depends on what the console is. The English table
 * assigns plain ASCII literals as they stand, encoding only the few that hold a non-ASCII
 * character. Fields an edition never sets stay empty strings.
 */
#include "console/texts.hpp"

#include "console/codepage.hpp"

namespace genet {
namespace {

// Every report-file text with non-ASCII letters goes through here. The page is always 1251,
// whatever the console is, so report files get the same bytes on a terminal and on a recorded
// console.
std::string file(const char* utf8) { return encode(utf8, CodePage::CP1251); }

// Entry i names report file 17 + i, as the number in parentheses in each name shows. The names are
// not encoded: they stay UTF-8 for the file system.
void set_file_names(Texts& t) {
  t.file_name[0] = "z_РАЗГОН_      0 (17).txt";
  t.file_name[1] = "z_ПРОМЕЖ_до    1 (18).txt";
  t.file_name[2] = "z_ПРОМЕЖ_после 2 (19).txt";
  t.file_name[3] = "z_РЕЗУЛ_итер   3 (20).txt";
  t.file_name[4] = "z_ЦЕЛЬ         4 (21).txt";
}

}  // namespace

// "\u00A0" is a no-break space: the system's texts have it in four places.
Texts russian_texts(ConsoleCoding console) {
  // A recorded console gets code page 866, a terminal UTF-8.
  const CodePage page = console == ConsoleCoding::Recorded ? CodePage::CP866 : CodePage::UTF8;
  // The page is fixed when the lambda is created, so each console text becomes 866 bytes for a
  // recorded console and UTF-8 for a terminal.
  auto con = [page](const char* utf8) { return encode(utf8, page); };
  Texts t;
  set_file_names(t);
  // This table sets only the Russian call-counter fields. The bilingual counter fields and the
  // width-key texts are left empty, so the console shows a key's value alone.
  t.stat_heading = file("СТАТИСТИЧЕСКИЙ АНАЛИЗ исходной популяции");
  t.group_head_file = file("группа\u00A0особей (");
  t.group_tail_file = file(" штук) получена\u00A0 ");
  t.group_head_con = con("группа особей (");
  t.group_tail_con = con(" штук)  получена ");
  t.shortfall_con = con("поколение НЕ ГЕНЕРИРУЕТСЯ\u00A0");
  t.shortfall_count_con = con("получено всего-лишь ");
  t.shortfall_tail_con = con("особей");
  t.shortfall_file = file("поколение не генерируется");
  t.shortfall_count_file = file("сгенерировано всего-лишь ");
  t.shortfall_tail_file = file("особей");
  t.ranges_heading = file("диапозоны изменения переменных в начальной популяции");
  t.range_min = file(" МИН  -");
  t.range_max = file(" МАКС -");
  t.range_lower = file(" min_ -");
  t.range_upper = file(" max_ -");

  t.warmup_heading = file("ПОПУЛЯЦИЯ НА РАЗГОНЕ");
  t.value_head = file("значениe целевой функции -");  // the last letter is a Latin e
  t.coords_head_warmup = file("значения координат вектора поиска ");
  // Both population headings share one wording here. The English table gives coords_head a
  // trailing space that the warm-up heading lacks.
  t.coords_head = t.coords_head_warmup;
  t.label_variable = file(" переменная -");
  t.label_coordinate = file(" КООРДИНАТА -");
  t.value_head_iteration = file(" решение(особь), значениe целевой функции -");

  t.iteration = file("итерация");
  t.before_ranking = file("ПРОМЕЖ_ФАЙЛ до ранжирования");
  t.perc_head = file("степень отличия элементов промеж. массива от лучшего решения");
  t.perc_tail = file(" процентов");
  t.conv_inter = file("значение параметра области сходимости -");
  t.after_ranking = file("ПРОМЕЖ_ФАЙЛ после ранжирования");
  t.size_head = file("В ПРОМЕЖУТОЧНОМ массиве размером");
  t.size_tail = file("единиц");
  t.same_tail = file(" совнадающих  решений (по блокам)");
  t.iteration_block = file("ИТЕРАЦИЯ - популяция (результаты оптимизации)");

  t.zero_refining = file("переменная в НУЛЕВОЙ области - ВЫПОЛНЯЕТСЯ ДОВОДКА");
  t.zero_needed = file("переменная в НУЛЕВОЙ области - необходима ДОВОДКА");

  t.progress_iter_file = file("итерация");
  t.progress_value_file = file("  значение целевой функции -");
  t.progress_conv_file = file("значение параметра области сходимости -");
  t.progress_iter_con = con("итерация\u00A0");
  t.progress_value_con = con("  значение целевой функции -");
  t.progress_conv_con = con("значение параметра области сходимости -");

  t.final_value = file("значение целевой функции -");
  t.final_real = file("оптимальные значения в РЕАЛЬНОМ диапозоне");
  t.final_relative = file("оптимальные значения в ОТНОСИТЕЛЬНОМ диапозоне");
  t.calls_objective = file("обращений к целевой функции -");
  t.calls_constraints = file("обращений к оганичениям     -");

  // The pause text is plain ASCII and is not encoded, so both editions write the same bytes on
  // every target.
  t.pause = "STOP-pausa";
  return t;
}

// The English texts keep the system's own wording. Report files and a
// recorded console get the same bytes; the one Cyrillic letter (in
// " а group of  (") is the code page 1251 byte on both, and UTF-8 on a
// terminal.
Texts english_texts(ConsoleCoding console) {
  // Most texts here are pure ASCII, so they are assigned directly and read the same in code page
  // 1251, code page 866 and UTF-8.
  Texts t;
  set_file_names(t);
  // Only files 17 and 21 get English names. Entries 1 to 3 keep the Russian names set just above.
  t.file_name[0] = "z_selection.txt";
  t.file_name[4] = "z_result.txt";
  t.stat_heading = "Statistical analysis of the initial population";
  t.group_head_file = file(" а group of  (");
  t.group_tail_file = ") individuals is formed";
  // A terminal gets the UTF-8 literal unchanged, and a recorded console gets the code page 1251
  // bytes of the file text. For example, the Cyrillic letter is one byte on a recorded console and
  // two bytes on a terminal.
  t.group_head_con = console == ConsoleCoding::Recorded ? t.group_head_file : " а group of  (";
  t.group_tail_con = t.group_tail_file;
  t.shortfall_con = "A generation cannot be created ";
  t.shortfall_count_con = "Only ";
  t.shortfall_tail_con = " individuals have been generated";
  // The report file shortfall texts copy the console ones, since both are ASCII.
  t.shortfall_file = t.shortfall_con;
  t.shortfall_count_file = t.shortfall_count_con;
  t.shortfall_tail_file = t.shortfall_tail_con;
  t.ranges_heading = "variable ranges for the initial population ";
  t.range_min = " MIN  - ";
  t.range_max = " MAX - ";
  t.range_lower = " min_ - ";
  t.range_upper = " max_ - ";

  t.warmup_heading = "THE POLULATION IS BOOMING";
  t.value_head = " value of the goal function is -";
  t.coords_head_warmup = "values of the search vector coordinates";
  t.coords_head = "values of the search vector coordinates ";
  t.label_variable = " variable is -";
  t.label_coordinate = " COORDINATE is -";
  t.value_head_iteration = " solution, value of the goal function is -";

  t.iteration = " iteration";
  t.before_ranking = "TEMP_FILE before ranking";
  t.perc_head = "the difference of the temporary array elements from the best solution is ";
  t.perc_tail = " %";
  t.conv_inter = "value of the convergence domain parameter -";
  t.after_ranking = "TEMP_FILE after ranking";
  t.size_head = "in TEMPORARY array size of ";
  t.size_tail = " units";
  t.same_tail = " matching solutions (by the blocks)";
  t.iteration_block = " ITERATION - population (optimization results)";

  t.zero_refining = " variable in the ZERO area, FINISHING IS PERFORMED";
  t.zero_needed = " variable in the ZERO area, FINISHING is required";

  t.progress_iter_file = " iteration";
  t.progress_value_file = "  value of the goal function_ is -";
  t.progress_conv_file = "value of the convergence domain parameter is -";
  t.progress_iter_con = " iteration";
  t.progress_value_con = "  value of the goal function_ is ";
  t.progress_conv_con = "value of the convergence domain parameter is -";

  t.final_value = "value of the goal function is -";
  t.final_real = "optimal values are within the REAL range";
  t.final_relative = "optimal values are within the RELATIVE range ";
  t.calls_goal = "goal function calls: ";
  t.calls_goal_file20 = "goal function calls:";
  t.activations = "number of constraints activations ";
  // The sign in this label is encoded into code page 1251 whatever the console is, unlike
  // group_head_con.
  t.constraint_label = file(" constraint № ");
  t.constraint_dash = " - ";
  t.constraint_tail = " violations";

  // Only this edition has width-key texts, placed before the value on the console.
  t.key_divide = "To Division By 10 ";
  t.key_multiply = "Multiplyings on 10 ";

  t.pause = "STOP-pausa";
  return t;
}

}  // namespace genet
