// Random variates and the normal distribution, drawn from the platform's
// 15-bit generator (ms_rand). Nothing sets its start value, so every process draws the
// same sequence and makes the same hash functions.
#ifndef FOREST_RANDOM_H_
#define FOREST_RANDOM_H_

// (max - min) * (ms_rand() / 32766.0) + min. The divisor is 32766, so the
// result can pass max by (max - min) / 32766.
double uniform(double min, double max);

// A normal variate by the polar method; one pair of uniforms is drawn (two
// generator calls) until it falls inside the unit circle and not on its
// centre, and only its first coordinate is used.
double gaussian(double mean, double sigma);

// n random decimal digits, digit i weighing 10^i; 0 for n <= 0.
double random_digits(int n);

// random_digits(10) / 9999999999.0 scaled into [min, max].
double uniform_by_digits(double min, double max);

// The normal density at x, with pi taken as 3.14159265.
double normal_pdf(double x, double mean, double sigma);

// The standard normal distribution function at x as a left Riemann sum of
// normal_pdf from -10 with `step`. A step of 0 or less is fatal.
double normal_cdf(double x, double step);

// A Zipf-like variate scaled into [min, max].
double zipf(double min, double max, double theta);

#endif  // FOREST_RANDOM_H_
