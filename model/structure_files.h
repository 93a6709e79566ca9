// Structure files for other programs, written from the atom list, the
// cell, the space group and the species of the run: the SHELX-type
// instruction file with its "SYMM" operator texts, a CRYSTALS-type command
// file, Moldraw, Schakal, XYZ (Cartesian), the Vamo end marker and the
// MOLPLO coordinate file of the %menu stage.
//
// Each writer has a `*_records` form that returns the records (used by the
// tests and by the writer); the writer puts them on the export unit, which
// the caller has opened and closes afterwards.  Every number goes through
// the fixed-field formatter: a value too wide for its field shows as
// asterisks.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

// The operator text table: records of 55 characters; record k (1-based,
// element k - 1) is operator k of the current space group in the "SYMM"
// notation from column 6, then the centring records ("    0,0,0", ...).
std::vector<std::string> symmetry_operator_texts(int n);
// The three-character fraction of translation component t(k, j).
std::string translation_fraction_text(int k, int j);
std::string translation_fraction_text(float t);

// The wavelength of the SHELX-type CELL record: the data's (list-7 head
// word 30), 1.54 when none is stored.
float shelx_wavelength();

std::vector<std::string> shelx_records();
std::vector<std::string> crystals_records();
std::vector<std::string> moldraw_records();
std::vector<std::string> schakal_records();
std::vector<std::string> cartesian_records();
// The MOLPLO coordinate file (the species list must be loaded).
std::vector<std::string> coordinate_file_records();

// The fractional-to-Cartesian matrix of the XYZ file (row-major; columns
// are the images of a, b, c; c along z, a in the x-z plane).
std::array<double, 9> cartesian_matrix(double a, double b, double c, double alpha, double beta, double gamma);

// The writers on the export unit (0 written, -1 a write failed).
int write_shelx();
int write_crystals();
int write_moldraw();
int write_schakal();
int write_cartesian();
int write_vamo_end(int unit);

}  // namespace pulx
