// The texts of the engine's records, as the bytes that are written: report
// file texts in code page 1251, console texts in code page 866 (Russian), or
// English; console texts in UTF-8 when the console is a terminal. Built once,
// before a search starts.
#pragma once

#include <string>

namespace genet {

struct Texts {
  // Report file names 17..21 (UTF-8 in the file system).
  std::string file_name[5];

  // Initial population, report file 17 and console.
  std::string stat_heading;
  std::string group_head_file, group_tail_file;  // NGROUP, head, GROUP_SIZE, tail
  std::string group_head_con, group_tail_con;
  std::string shortfall_con, shortfall_count_con, shortfall_tail_con;
  std::string shortfall_file, shortfall_count_file, shortfall_tail_file;
  std::string ranges_heading;
  std::string range_min, range_max, range_lower, range_upper;

  // Population blocks.
  std::string warmup_heading;
  std::string value_head;           // files 17, 18, 19
  std::string coords_head_warmup;   // file 17
  std::string coords_head;          // files 18, 19, 20
  std::string label_variable;       // files 17, 18, 19
  std::string label_coordinate;     // files 20, 21
  std::string value_head_iteration; // file 20

  // Intermediate array and iteration blocks (files 18, 19, 20).
  std::string iteration;
  std::string before_ranking, perc_head, perc_tail, conv_inter;
  std::string after_ranking, size_head, size_tail, same_tail;
  std::string iteration_block;

  // Zero area (file 21).
  std::string zero_refining, zero_needed;

  // Progress records.
  std::string progress_iter_file, progress_value_file, progress_conv_file;
  std::string progress_iter_con, progress_value_con, progress_conv_con;

  // Final report.
  std::string final_value, final_real, final_relative;
  std::string calls_objective, calls_constraints;  // Russian editions
  std::string calls_goal, calls_goal_file20, activations, constraint_label,
      constraint_dash, constraint_tail;  // bilingual edition

  // Console records of the width keys (empty: the value alone).
  std::string key_divide, key_multiply;

  std::string pause;  // text of the pause after a shortfall
};

// What the console is: recorded (a file or a pipe; it keeps the system's
// bytes, whatever reads them) or a terminal a person reads (UTF-8).
enum class ConsoleCoding { Recorded, Terminal };

// Texts of the continuous and mixed editions (Russian).
Texts russian_texts(ConsoleCoding console = ConsoleCoding::Recorded);
// Texts of the bilingual edition (English; report files 17 and 21 get
// English names).
Texts english_texts(ConsoleCoding console = ConsoleCoding::Recorded);

}  // namespace genet
