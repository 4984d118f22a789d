// The page's texts in Russian: the key source. en.ts must have exactly
// these keys. One section per screen, so that work on screens does not
// collide; "{name}" marks a parameter of t().
export const ru = {
  // --- common ---
  "common.app": "Velmora Studio",
  "common.loading": "Загрузка…",
  "common.unreachable": "Нет связи с сервером Velmora: страница подключится сама, когда он снова ответит",
  "common.reconnecting": "Соединение с сервером потеряно — переподключение…",
  "common.refused": "Сервер отклонил запрос (HTTP {status})",
  "common.retry": "Повторить",
  "common.screen_failed": "Не удалось загрузить экран",

  // --- navigation ---
  "nav.label": "Разделы студии",
  "nav.generate": "Генерация",
  "nav.queue": "Очередь",
  "nav.library": "Библиотека",
  "nav.models": "Модели",
  "nav.settings": "Настройки",

  // --- status strip ---
  "status.label": "Состояние студии",
  "status.engine": "Движок",
  "status.ready": "Готов",
  "status.queue": "Очередь · {n}",
  "status.starting": "Запуск",
  "status.installing": "Установка",
  "status.restarting": "Перезагрузка движка",
  "status.stopped": "Остановлен",
  "status.error": "Ошибка",
  "status.offline": "Нет связи с движком генерации",
  "status.offline_hint": "Запустите движок сами и укажите его адрес в настройках",
  "status.not_installed": "Движок не установлен",
  "status.not_installed_hint": "Включите управляемый движок в настройках: студия установит и запустит его сама",
  "status.start": "Запустить движок",
  "status.restart": "Перезагрузить движок",
  "status.jobs": "Задания · {n}",
  "status.download": "Загрузка моделей · {percent}%",

  // --- generate ---
  "generate.title": "Генерация",

  // --- queue ---
  "queue.title": "Очередь",

  // --- library ---
  "library.title": "Библиотека",

  // --- models ---
  "models.title": "Модели",

  // --- settings ---
  "settings.title": "Настройки",

  // --- pairing ---
  "pairing.title": "Подключение устройства",
};

export type TextKey = keyof typeof ru;
