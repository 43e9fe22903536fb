/*
 * Mixes two implicit fields linearly into one and passes calls about concurrent evaluation on to
 * both. The fields are held by pointer, so they must outlive the mix.
 */
#include "experiments/morph_function.h"

#include "experiments/boolean_function.h"

namespace varnek {

MorphFunction::MorphFunction(ImplicitFunction& first, ImplicitFunction& second, float time)
    : first(&first), second(&second), time(time) {}

MorphFunction::~MorphFunction() = default;

bool MorphFunction::prepareConcurrentEvaluation(int threads) {
  return prepareBoth(*first, *second, threads);
}

void MorphFunction::stopConcurrentEvaluation() {
  first->stopConcurrentEvaluation();
  second->stopConcurrentEvaluation();
}

void MorphFunction::evaluateAhead(float x, float y, float z, ThreadPool& pool) {
  first->evaluateAhead(x, y, z, pool);
  if (second != first) second->evaluateAhead(x, y, z, pool);
}

void MorphFunction::resumeEvaluation() {
  first->resumeEvaluation();
  second->resumeEvaluation();
}

float MorphFunction::value(float x, float y, float z) {
  const float vA = first->value(x, y, z);
  const float vB = second->value(x, y, z);
  // With vA = 2, vB = -2 and time 0.25 this gives 1.5 - 0.5 = 1, still inside.
  return (1 - time) * vA + time * vB;
}

}  // namespace varnek
