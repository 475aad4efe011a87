#include "forest/random.h"

#include <cmath>
#include <cstdio>

#include "storage/fatal.h"
#include "storage/platform.h"

double uniform(double min, double max) {
  return (max - min) * (static_cast<double>(ms_rand()) / 32766.0) + min;
}

double gaussian(double mean, double sigma) {
  double x, y, s;
  // s == 0 would take the logarithm of 0.
  do {
    x = 2 * uniform(0, 1) - 1;
    y = 2 * uniform(0, 1) - 1;
    s = x * x + y * y;
  } while (s >= 1 || s == 0);
  return sqrt(-2 * log(s) / s) * x * sigma + mean;
}

double random_digits(int n) {
  double sum = 0;
  double weight = 1.0;
  for (int i = 0; i < n; i++) {
    int digit = static_cast<int>(uniform(0, 10));
    // uniform can pass its maximum.
    if (digit == 10) digit = 9;
    sum = digit * weight + sum;
    weight = weight * 10;
  }
  return sum;
}

double uniform_by_digits(double min, double max) {
  return random_digits(10) / 9999999999.0 * (max - min) + min;
}

double normal_pdf(double x, double mean, double sigma) {
  const double dx = x - mean;
  return exp(-(dx * dx) / (2 * (sigma * sigma))) /
         (sqrt(2 * 3.14159265) * sigma);
}

double normal_cdf(double x, double step) {
  // A step of 0 or less would never reach x.
  if (!(step > 0)) fatal("normal_cdf - step %g is not above 0\n", step);
  double sum = 0;
  for (double t = -10.0; t < x; t = t + step)
    sum = normal_pdf(t, 0, 1) * step + sum;
  return sum;
}

double zipf(double min, double max, double theta) {
  const int kN = 100;
  double total = 0;
  for (int r = 1; r <= kN; r++) total += 1 / pow(static_cast<double>(r), theta);
  const double target = uniform(0, 1) * total;
  double acc = 1.0;
  double x = uniform(0, 1);
  while (target > acc) {
    // Above theta 1 the terms still to come add less than
    // x^(1 - theta) / (theta - 1), as x grows by at least 1 a step; a
    // target farther away than that is never reached.
    if (theta > 1 && target - acc > pow(x, 1 - theta) / (theta - 1)) break;
    x = x + uniform(1, 2);
    acc = acc + 1 / pow(x, theta);
  }
  return (max - min) * ((x - 1) / (kN - 1)) + min;
}
